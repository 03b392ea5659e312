// The show's 3D scene "1.3ds": the floor sculptures, the blob's stand-in
// mesh, the fighter with its chase camera on the tunnel's axis, the cameras
// of the floor and the sphere room, and six lights. Every time in it comes
// from the shared timeline (tools/timeline.h) and the flight path from the
// tunnel's own segment chain, so pictures, music and tunnel agree.
// Deterministic: only basic floating-point operations and square roots.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/tds_writer.h"

namespace scene_gen {

// Scene frames (frame-clock units) at which the sets change. Part
// boundaries are the timeline's sync rows; a set shows only after the frame
// that could still belong to the previous part, and hides before the part
// that must not see it starts.
struct Times {
  uint32_t tunnel_from;  // the flight starts and the fighter shows (part 5)
  uint32_t tunnel_to;    // the fighter hides (part 7 is black by then)
  uint32_t floor_from;   // the sculptures show (part 8)
  uint32_t floor_to;     // the sculptures hide (part 9 is white by then)
  uint32_t sphere_from;  // the blob shows (part 10)
  uint32_t sphere_to;    // the blob hides (part 12 is white by then)
};
Times show_times();

// Frames of margin around a part boundary for the hide keys: the music's
// sync arrives within this of its timeline row.
constexpr uint32_t BOUNDARY_MARGIN = 4;

// How far the dummy flies along the tunnel axis, from the start of segment 2.
double flight_distance();

struct P {
  double x, y, z;
};
// The tunnel axis at distance s from the start of segment 2 (system axes:
// y up). REQUIRES: tunnel_build_chain.
P tunnel_axis_point(double s);

// The fighter's resting place in the dummy's frame (system axes: z
// forward, y up).
constexpr P FIGHTER_REST{0, -10, 80};

// Frames at which the chase camera (Camera02), the floor's (Camera03) and
// the sphere room's (Camera01) cut to their next shots, on bar lines of the
// music. Each has two keys on it, the earlier shot's last and the next
// shot's first; frames round to nearest, so the picture jumps half a frame
// before.
std::vector<uint32_t> chase_cuts();
std::vector<uint32_t> floor_cuts();
std::vector<uint32_t> sphere_cuts();

// The whole scene, in the writer's (file) axis order.
// REQUIRES: math_tables_init (the tunnel's chain is built here).
tds::Scene show_scene();
std::vector<uint8_t> show_scene_3ds();

}  // namespace scene_gen
