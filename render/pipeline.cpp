// The render pipeline: per object, lights and camera into object space, the
// object-to-camera transform, the bounding-box cull, the back-face cull,
// projection, lighting and environment coordinates of front vertices, the
// outcode tests, and dispatch to the clipper or a fill routine.
//
// Every float-to-integer conversion here rounds to nearest and saturates
// (NaN gives 0), so no scene content, however bad, makes a conversion
// undefined; a vertex whose camera-space image is not finite is marked
// outside every plane, and a depth of 0 is taken as MIN_DEPTH.
#include <cmath>
#include <cstring>

#include "display/ds32.h"
#include "render/fixed16.h"
#include "render/render.h"
#include "render/render_detail.h"

FillRoutine render_fill_table[FILL_KIND_COUNT] = {fill_textured_gouraud, fill_gouraud, fill_envmap};

namespace {

constexpr uint32_t RENDER_BITS = VF_FRONT | CLIP_BITS;
constexpr double FIXED_ONE = 65536.0;
constexpr double DEPTH_ONE = 1073741824.0;  // 2^30: 1/z = 1.0
// Stands in for a camera-space depth of 0, whose projection is undefined;
// such a vertex lies behind the near plane and is always clipped away.
constexpr double MIN_DEPTH = 1e-30;

int32_t round_fixed(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::lrint(v));
}

uint32_t round_depth(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(std::llrint(v));
}

Vec3 translation_of(const Matrix& m) { return Vec3{m.m[3], m.m[7], m.m[11]}; }

// Screen position of a camera-space point for the outcode tests: depth
// mirrored at and behind the near plane.
struct Projected {
  double sx, sy;
};
Projected project(double x, double y, double z, const Camera& camera) {
  const RenderState& rs = render_state;
  if (z < MIN_DEPTH) z = MIN_DEPTH;
  return Projected{x * camera.scale_x / z + rs.center_x, rs.center_y - y * camera.scale_y / z};
}

// All corners of the box beyond the same plane: the object is not drawn.
bool box_outside(const Object& object, const Camera& camera) {
  const RenderState& rs = render_state;
  uint32_t mask = CLIP_BITS;
  for (int corner = 0; corner < 8; ++corner) {
    Vec3 c{object.bbox[corner & 1], object.bbox[2 + ((corner >> 1) & 1)],
           object.bbox[4 + ((corner >> 2) & 1)]};
    vec_transform(c, object.matrix);
    vec_untransform(c, camera.matrix);
    double z = c.z;
    if (z > 1.0) {
      mask &= ~CLIP_NEAR;
    } else {
      z = std::fabs(z);
    }
    const Projected s = project(c.x, c.y, z, camera);
    if (s.sx < 0.0) {
      mask &= ~CLIP_RIGHT;
    } else {
      mask &= ~CLIP_LEFT;
      if (s.sx < rs.screen_width_f) mask &= ~CLIP_RIGHT;
    }
    if (s.sy < 0.0) {
      mask &= ~CLIP_BOTTOM;
    } else {
      mask &= ~CLIP_TOP;
      if (s.sy < rs.screen_height_f) mask &= ~CLIP_BOTTOM;
    }
  }
  return mask != 0;
}

void draw_object(Object& object, const Camera& camera) {
  RenderState& rs = render_state;
  rs.current_object = &object;

  uint32_t light_index = 0;
  for (const Light* l = render_scene.lights; l != nullptr && light_index < RENDER_MAX_LIGHTS;
       l = l->next, ++light_index) {
    Vec3 p = translation_of(l->matrix);
    vec_untransform(p, object.matrix);
    rs.light_in_object[light_index] = p;
  }

  Matrix to_camera;
  mat_identity(to_camera);
  mat_rigid_inverse(to_camera, camera.matrix);
  mat_multiply(rs.object_to_camera, to_camera, object.matrix);
  for (int row = 0; row < 2; ++row) {
    for (int k = 0; k < 3; ++k) rs.normal_rows[row][k] = rs.object_to_camera.m[4 * row + k];
  }
  for (int k = 0; k < 4; ++k) {
    rs.object_to_camera.m[k] *= camera.scale_x;
    rs.object_to_camera.m[4 + k] *= camera.scale_y;
  }
  rs.camera_in_object = translation_of(camera.matrix);
  vec_untransform(rs.camera_in_object, object.matrix);

  if (box_outside(object, camera)) return;

  for (Vertex* v = object.vertices; v != nullptr; v = v->next) v->flags &= ~RENDER_BITS;

  for (Face* f = object.faces; f != nullptr; f = f->next) {
    const Vec3& p = f->verts[0]->position;
    const Vec3 to_eye{rs.camera_in_object.x - p.x, rs.camera_in_object.y - p.y,
                      rs.camera_in_object.z - p.z};
    if (dot_wide(to_eye, f->normal) > 0.0) {
      f->flags |= VF_FRONT;
      for (Vertex* v : f->verts) v->flags |= VF_FRONT;
    } else {
      f->flags &= ~VF_FRONT;
    }
  }

  for (Vertex* v = object.vertices; v != nullptr; v = v->next) {
    if (!(v->flags & VF_FRONT)) continue;
    project_vertex(*v);
    if (v->flags & VF_LIT) light_vertex(*v);
    if (v->flags & VF_ENVMAP) envmap_vertex(*v);
  }

  for (Face* f = object.faces; f != nullptr; f = f->next) {
    if (!(f->flags & VF_FRONT)) continue;
    const uint32_t a = f->verts[0]->flags, b = f->verts[1]->flags, c = f->verts[2]->flags;
    if ((a & b & c) & CLIP_BITS) continue;
    f->flags = (f->flags & ~CLIP_BITS) | ((a | b | c) & CLIP_BITS);
    draw_face(*f);
  }
}

}  // namespace

void project_vertex(Vertex& v) {
  const RenderState& rs = render_state;
  Vec3 c = v.position;
  vec_transform(c, rs.object_to_camera);
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
    v.inv_z = 0.0f;
    v.depth = 0;
    v.screen_x = 0;
    v.screen_y = 0;
    v.flags |= CLIP_BITS;
    return;
  }
  float z = c.z;
  if (z <= 1.0f) {
    v.flags |= CLIP_NEAR;
    z = std::fabs(z);
  }
  const double w = 1.0 / (z < MIN_DEPTH ? MIN_DEPTH : static_cast<double>(z));
  v.inv_z = static_cast<float>(w);
  v.depth = round_depth(w * DEPTH_ONE);

  const double sx = c.x * w + rs.center_x;
  if (sx < 0.0) {
    v.flags |= CLIP_LEFT;
  } else if (sx > rs.screen_width_f) {
    v.flags |= CLIP_RIGHT;
  }
  v.screen_x = round_fixed(sx * FIXED_ONE);

  const double sy = rs.center_y - c.y * w;
  if (sy < 0.0) {
    v.flags |= CLIP_TOP;
  } else if (sy > rs.screen_height_f) {
    v.flags |= CLIP_BOTTOM;
  }
  v.screen_y = round_fixed(sy * FIXED_ONE);
}

void light_vertex(Vertex& v) {
  const RenderState& rs = render_state;
  double rgb[3] = {0.0, 0.0, 0.0};
  uint32_t light_index = 0;
  for (const Light* l = render_scene.lights; l != nullptr && light_index < RENDER_MAX_LIGHTS;
       l = l->next, ++light_index) {
    const Vec3& lp = rs.light_in_object[light_index];
    const Vec3 d{lp.x - v.position.x, lp.y - v.position.y, lp.z - v.position.z};
    const float s = fast_rsqrt(static_cast<float>(dot_wide(d, d)));
    const Vec3 unit{d.x * s, d.y * s, d.z * s};
    double intensity = dot_wide(unit, v.normal);
    if (intensity < 0.0) intensity = 0.0;
    for (int k = 0; k < 3; ++k) rgb[k] += intensity * l->color[k];
  }
  for (double& c : rgb) {
    if (c >= 254.0) c = 254.0;
  }
  v.red = round_fixed(rgb[0] * FIXED_ONE);
  v.green = round_fixed(rgb[1] * FIXED_ONE);
  v.blue = round_fixed(rgb[2] * FIXED_ONE);
}

void envmap_vertex(Vertex& v) {
  const RenderState& rs = render_state;
  const Vec3 r0{rs.normal_rows[0][0], rs.normal_rows[0][1], rs.normal_rows[0][2]};
  const Vec3 r1{rs.normal_rows[1][0], rs.normal_rows[1][1], rs.normal_rows[1][2]};
  constexpr int32_t CENTRE = 128 << 16;
  v.env_u = add32(round_fixed(dot_wide(r0, v.normal) * FIXED_ONE), CENTRE);
  v.env_v = add32(round_fixed(dot_wide(r1, v.normal) * FIXED_ONE), CENTRE);
}

void draw_face(Face& face) {
  if (face.flags & CLIP_BITS) {
    clip_face(face);
    return;
  }
  const Material* m = face.material;
  if (m == nullptr || m->fill >= FILL_KIND_COUNT) return;
  render_fill_table[m->fill](face, *m);
}

void (*render_object_hook)(const Object* object, bool drawn) = nullptr;

void render_draw() {
  const RenderState& rs = render_state;
  if (rs.depth_buffer == nullptr || frame.pixels == nullptr ||
      frame.width != static_cast<uint32_t>(rs.screen_width) ||
      frame.height != static_cast<uint32_t>(rs.screen_height)) {
    return;
  }
  // Only the rows the last frame's fills reached hold depths: a frame at
  // the finer scales would otherwise clear megabytes it never touched.
  if (rs.depth_rows_end > rs.depth_rows_begin) {
    std::memset(rs.depth_buffer + rs.row_offsets[rs.depth_rows_begin] / 4, 0,
                static_cast<size_t>(rs.screen_width) * static_cast<size_t>(rs.depth_rows_end - rs.depth_rows_begin) * 4);
  }
  render_state.depth_rows_begin = render_state.depth_rows_end = 0;
  const Camera* camera = render_scene.cameras;
  if (camera == nullptr) return;
  for (Object* o = render_scene.objects; o != nullptr; o = o->next) {
    if (o->node != nullptr && !(o->node->flags & NODE_VISIBLE)) continue;
    if (render_object_hook != nullptr) render_object_hook(o, false);
    draw_object(*o, *camera);
    if (render_object_hook != nullptr) render_object_hook(o, true);
  }
}
