// A scene camera standing at a given place: its two keyframe nodes with the
// eye and the target as translations, and its matrix aimed as the scene
// update aims the active camera (viewing direction, world up, then the roll
// about the viewing direction). For the effect tools and tests, which need a
// camera without a loaded scene. REQUIRES: math_tables_init.
#pragma once
#include "scene/scene.h"

struct PlacedCamera {
  Camera camera;
  KeyframeNode position;
  KeyframeNode target;
};

void place_camera(PlacedCamera& placed, const Vec3& eye, const Vec3& target, float roll_degrees);
