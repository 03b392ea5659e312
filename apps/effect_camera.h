// A scene camera standing at a given place, aimed by the scene update itself
// (viewing direction, world up, then the roll about the viewing direction):
// a one-camera scene whose two nodes each hold one key. For the effect tools
// and tests, which need a camera without a loaded scene.
// REQUIRES: math_tables_init.
#pragma once
#include "scene/scene.h"

struct PlacedCamera {
  Scene scene;
  Camera camera;
  KeyframeNode position;
  KeyframeNode target;
  PositionKey eye_key;
  PositionKey target_key;
  RollKey roll_key;

  PlacedCamera() = default;
  PlacedCamera(const PlacedCamera&) = delete;  // the records point into each other
  PlacedCamera& operator=(const PlacedCamera&) = delete;
};

// Builds the scene and runs one scene update at time 0; the scene clock's
// values are left as they were.
void place_camera(PlacedCamera& placed, const Vec3& eye, const Vec3& target, float roll_degrees);
