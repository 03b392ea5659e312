/*
 * Draws the inside of a sphere centred on the world origin. Draw prepares the view's rays and
 * computes the eye's constant term once. It then casts each grid point at the sphere for a shade
 * and latitude and longitude coordinates, and renders the grid with one texture. Without a grid
 * from init, draw does nothing.
 */
#include "raycast/sphere_room.h"

#include <cmath>

#include "extender/extender.h"
#include "image2d/texture.h"
#include "raycast/angle.h"

SphereRoomState sphere_room{};

bool sphere_room_init() {
  view_set_depth(sphere_room.view, SPHERE_DEPTH);
  if (sphere_room.grid == nullptr) sphere_room.grid = grid_alloc();
  return sphere_room.grid != nullptr;
}

void sphere_room_release() { mem_release(sphere_room.grid); }

void sphere_room_cast(GridPoint& point, const Vec3& eye, double c, const Vec3& dir) {
  const double a = double(dir.x) * dir.x + double(dir.y) * dir.y + double(dir.z) * dir.z;
  const double b = double(eye.x) * dir.x + double(eye.y) * dir.y + double(eye.z) * dir.z;
  const double disc = b * b - a * c;
  // Far root of a t^2 + 2b t + c = 0: from the origin along (1, 0, 0), a = 1, b = 0, c = -10,000,
  // disc = 10,000 and t = 100, the radius. The test below, !(t >= 0), also catches NaN.
  const double t = (a > 0.0 && disc >= 0.0) ? (std::sqrt(disc) - b) / a : -1.0;
  if (!(t >= 0.0) || !std::isfinite(t)) {
    point.shade = 0;
    return;
  }
  const double x = eye.x + t * dir.x, y = eye.y + t * dir.y, z = eye.z + t * dir.z;
  point.shade = grid_shade(32767, SPHERE_SHADE_LOSS, t);
  point.first_u = round_wrap32_atan2(y, std::sqrt(x * x + z * z), SPHERE_LATITUDE_SCALE) << 8;
  point.first_v = round_wrap32_atan2(z, x, SPHERE_LONGITUDE_SCALE) << 8;
}

void sphere_room_draw() {
  if (sphere_room.grid == nullptr) return;
  ViewRecord& view = sphere_room.view;
  view_prepare_rays(view);
  const Vec3 eye = view.eye;
  const double c =
      double(eye.x) * eye.x + double(eye.y) * eye.y + double(eye.z) * eye.z - SPHERE_RADIUS_SQ;
  grid_walk(sphere_room.grid, view.dir, view.step_h, view.step_v,
            [&](GridPoint& p, const Vec3& d) { sphere_room_cast(p, eye, c, d); });
  grid_render_to_frame(sphere_room.grid, tex_tint_a_bump);
}
