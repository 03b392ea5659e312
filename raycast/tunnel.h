// Tunnel: a bent tube of radius 250 made of 24 straight segments of 1,280
// units, each with one of four textures, seen from inside. Rays are cast at
// the segment that holds the camera; where a hit lies beyond either end of
// it, the neighbouring segment is cast as the second surface and the block
// interpolator mixes the two textures across the seam.
//
// Texture mapping of a hit in a segment's local frame (z along the axis):
// the angle around the axis times 2^32 / 2 pi is the texture row (one
// texture height per turn); z times 2^24 / 1,280, shifted left by 8, the
// column (one texture width per segment).
#pragma once
#include <cstdint>

#include "raycast/grid.h"

constexpr int32_t TUNNEL_SEGMENTS = 24;
constexpr int32_t TUNNEL_CHAINED = 21;  // records 0-20 are chained at init
constexpr float TUNNEL_DEPTH = 256.0f;
constexpr float TUNNEL_SEGMENT_LENGTH = 1280.0f;
constexpr double TUNNEL_RADIUS_SQ = 62500.0;
constexpr double TUNNEL_SHADE_LOSS = 7000.0;         // per unit of t
constexpr float TUNNEL_AROUND_SCALE = 683565248.0f;  // 2^32 / 2 pi per radian
constexpr float TUNNEL_ALONG_SCALE = 13107.2f;       // 2^24 / 1,280 per unit
constexpr double TUNNEL_END = 16777216.0;            // 2^24: the far end's va
constexpr int32_t TUNNEL_BEFORE_START = -1;          // blend of a hit before the start
constexpr int32_t TUNNEL_PAST_END = 0x7FFF;          // blend of a hit past the end

struct TunnelSegment {
  Vec3 dir;           // unit axis direction
  Vec3 start;         // start of the axis; the segment ends at start + 1,280 dir
  int32_t tex_index;  // 0-3 into the tunnel's texture table
};

// One segment seen from the current camera: its local frame (z along the
// axis, origin at its start; only rot and origin_cam are used), the frame
// corners, eye and ray stepping in local coordinates.
struct SegmentFrame {
  ViewRecord basis;
  Vec3 corner[3];  // local TL, TR, BL
  Vec3 step_h;     // (TR - TL) / 41
  Vec3 step_w;     // (BL - TL) / 31
  Vec3 step_v;     // W - (TR - TL): from a row's end to the next row's start
  Vec3 eye;        // E
  Vec3 dir;        // running direction D
  double c;        // E.x^2 + E.y^2 - 62,500
  const uint32_t* texture;
  bool located;  // the segment exists and its basis and eye are known
  bool valid;    // ... and the rays are set up: only then can a ray hit
};

struct TunnelState {
  int32_t current_segment;  // holds the camera; only ever increases
  int32_t brightness;       // shade at distance 0, 0-32,767; set by the script
  ViewRecord view;          // eye and target from camera_to_view
  SegmentFrame previous, current, next;
  GridPoint* grid;
  const uint32_t* textures[4];
};
extern TunnelState tunnel;

// The segment table; records 0-20 are normalised and chained back from
// record 21 by tunnel_init.
extern TunnelSegment tunnel_segments[TUNNEL_SEGMENTS];

// Fills tunnel_segments from the stored table: records 0-20 normalised and
// chained back from record 21. REQUIRES: math_tables_init.
void tunnel_build_chain();
// Allocates the zeroed grid (failure: last_error from the heap), fills the
// texture table, builds the segment chain and starts at segment 0 with full
// brightness. REQUIRES: texture_set_init, math_tables_init.
bool tunnel_init();
// Looks from the view's eye towards its target (no roll), moves
// current_segment on past every segment end the eye has passed (never back,
// never beyond the table) and draws all 320 x 240 pixels. A view looking
// straight up or down, or with eye = target, has no basis and is drawn
// black; a missing neighbour segment counts as a miss.
void tunnel_draw();
void tunnel_release();

// The look-at basis of a forward vector f (world up +y, no roll) with the
// origin o; false, leaving the frame as it was, when f has no horizontal
// part (or is not finite).
bool tunnel_look_at(ViewRecord& frame, const Vec3& f, const Vec3& o);

struct TunnelHit {
  bool hit;
  double t;
  uint32_t around;  // around the axis, 8.24, rounded modulo 2^32
  double va;  // along it, 2^24 per segment
};
// The far intersection of a ray from the frame's eye along `dir` (local)
// with the segment's cylinder. Misses: an invalid frame, a ray parallel to
// the axis (a = 0), no real root, or a far root behind the eye.
TunnelHit tunnel_intersect(const SegmentFrame& frame, const Vec3& dir);
// The blend word of a first-surface hit: TUNNEL_BEFORE_START where va
// rounds below 0, TUNNEL_PAST_END where it rounds to 2^24 or more (the far
// end itself counts as beyond), else 0.
int32_t tunnel_blend(double va);
