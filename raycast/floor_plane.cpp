/*
 * Casts one ray per grid point at the ground plane y = 0 from the shared floor_plane view, then
 * fills the frame from the grid with tex_swirl_bump; floor_plane_init must succeed before
 * floor_plane_draw draws anything.
 */
#include "raycast/floor_plane.h"

#include <cmath>

#include "extender/extender.h"
#include "image2d/texture.h"

FloorPlaneState floor_plane{};

bool floor_plane_init() {
  view_set_depth(floor_plane.view, FLOOR_DEPTH);
  if (floor_plane.grid == nullptr) floor_plane.grid = grid_alloc();
  return floor_plane.grid != nullptr;
}

void floor_plane_release() { mem_release(floor_plane.grid); }

void floor_plane_cast(GridPoint& point, const Vec3& eye, const Vec3& dir) {
  // A direction of -0.0 is parallel to the plane: strictly below zero only.
  const double t = dir.y < 0.0f ? -double(eye.y) / dir.y : -1.0;
  // A negative t means the eye is below the plane, and a near-zero dir.y can make t infinite; both
  // count as misses.
  if (t >= 0.0 && std::isfinite(t)) {
    point.shade = grid_shade(32767, FLOOR_SHADE_LOSS, t);
    point.first_u = round_wrap32((eye.x + t * dir.x) * FLOOR_TEXTURE_SCALE);
    point.first_v = round_wrap32((eye.z + t * dir.z) * FLOOR_TEXTURE_SCALE);
  } else {
    point.shade = 0;
  }
  point.first_u <<= 8;
  point.first_v <<= 8;
}

void floor_plane_draw() {
  // A null grid means floor_plane_init failed or never ran.
  if (floor_plane.grid == nullptr) return;
  ViewRecord& view = floor_plane.view;
  view_prepare_rays(view);
  const Vec3 eye = view.eye;
  grid_walk(floor_plane.grid, view.dir, view.step_h, view.step_v,
            [&](GridPoint& p, const Vec3& d) { floor_plane_cast(p, eye, d); });
  grid_render_to_frame(floor_plane.grid, tex_swirl_bump);
}
