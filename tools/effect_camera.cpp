/*
 * Builds a camera standing at `eye`, looking at `target`, with a roll. place_camera clears the
 * PlacedCamera and links the camera to the struct's own two nodes, so a copied PlacedCamera still
 * points at the original's nodes. It then aims the matrix: viewing direction in column 2, right in
 * column 0, up in column 1, eye as the translation, and finally the roll.
 */
#include "tools/effect_camera.h"

#include <cmath>

namespace {

void set_translation(Matrix& m, const Vec3& p) {
  m.m[3] = p.x;
  m.m[7] = p.y;
  m.m[11] = p.z;
}

void set_column(Matrix& m, int k, const Vec3& v) {
  m.m[k] = v.x;
  m.m[4 + k] = v.y;
  m.m[8 + k] = v.z;
}

}  // namespace

void place_camera(PlacedCamera& placed, const Vec3& eye, const Vec3& target, float roll_degrees) {
  placed = PlacedCamera{};
  placed.camera.position_node = &placed.position;
  placed.camera.target_node = &placed.target;
  placed.position.flags = NODE_CAMERA;
  placed.target.flags = NODE_TARGET;
  placed.position.parent_id = placed.target.parent_id = -1;
  mat_identity(placed.position.matrix);
  mat_identity(placed.target.matrix);
  set_translation(placed.position.matrix, eye);
  set_translation(placed.target.matrix, target);
  placed.position.roll = roll_degrees;

  Matrix& m = placed.camera.matrix;
  mat_identity(m);
  set_translation(m, eye);
  Vec3 d{target.x - eye.x, target.y - eye.y, target.z - eye.z};
  vec_normalize(d);
  set_column(m, 2, d);
  Vec3 up{0.0f, 1.0f, 0.0f};
  // Looking straight up or down, world up is parallel to d and the cross product would vanish; for
  // d = (0,1,0) up becomes (-1,0,0) instead.
  if (d.x == 0.0f && d.z == 0.0f) up = Vec3{-d.y, 0.0f, 0.0f};
  Vec3 right;
  vec_cross(right, up, d);
  vec_normalize(right);
  set_column(m, 0, right);
  vec_cross(up, d, right);
  vec_normalize(up);
  set_column(m, 1, up);
  // in double, rounded once: the same bits from every compiler and library
  // path (a float sincos may differ from separate float calls)
  const double r = double(roll_degrees * 0.017453292f);
  const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
  Matrix roll;
  mat_identity(roll);
  roll.m[0] = c;
  roll.m[1] = s;
  roll.m[4] = -s;
  roll.m[5] = c;
  mat_multiply(m, m, roll);
}
