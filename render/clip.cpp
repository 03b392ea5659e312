// Frustum clipping: one plane per call, in the order near, right, bottom,
// left, top, cutting in object space so that new vertices are projected,
// lit and mapped like loaded ones.
//
// Invariants:
//  - each plane owns two faces and two vertices of scratch; a piece is only
//    ever cut again against a later plane, so the recursion is at most five
//    deep and never overwrites an outer level's pieces (bits of planes
//    already handled, which rounding can leave on a new vertex, are
//    ignored);
//  - a new vertex is always computed from the edge's inside end towards its
//    outside end, so the two faces that share an edge make the same vertex
//    bit for bit and their pieces meet without gaps or overlaps;
//  - a cut whose new vertex is not finite (a NaN or infinite position in the
//    mesh) drops the face.
#include <cmath>

#include "render/render.h"
#include "render/render_detail.h"

namespace {

constexpr int PLANES = 5;
constexpr uint32_t PLANE_BIT[PLANES] = {CLIP_NEAR, CLIP_RIGHT, CLIP_BOTTOM, CLIP_LEFT, CLIP_TOP};

struct PlaneScratch {
  Face faces[2];
  Vertex verts[2];
};
PlaneScratch scratch[PLANES];

// Bits of the planes after plane k.
constexpr uint32_t later_planes(int k) {
  uint32_t bits = 0;
  for (int j = k + 1; j < PLANES; ++j) bits |= PLANE_BIT[j];
  return bits;
}

// Plane k in camera space: inward normal and a point.
void camera_plane(int k, const Camera& camera, Vec3& normal, Vec3& point) {
  const RenderState& rs = render_state;
  const float fx = camera.scale_x, fy = camera.scale_y, cx = rs.center_x, cy = rs.center_y;
  point = Vec3{0.0f, 0.0f, 0.0f};
  switch (k) {
    case 0:
      normal = Vec3{0.0f, 0.0f, 1.0f};
      point = Vec3{0.0f, 0.0f, 1.0f};
      break;
    case 1:
      normal = Vec3{-fx, 0.0f, cx};
      break;
    case 2:
      normal = Vec3{0.0f, fy, cy};
      break;
    case 3:
      normal = Vec3{fx, 0.0f, cx};
      break;
    default:
      normal = Vec3{0.0f, -fy, cy};
      break;
  }
}

float lerp(float a, float b, double t) {
  return static_cast<float>(a + t * (static_cast<double>(b) - a));
}

int32_t lerp_fixed(int32_t a, int32_t b, double t) {
  const double v = a + t * (static_cast<double>(b) - a);
  return static_cast<int32_t>(std::lrint(v));  // between a and b: always in range
}

// The new vertex on the edge from `in` (inside) to `out` (outside); false
// when its position is not finite.
bool cut_edge(const Vertex& in, const Vertex& out, const Vec3& normal, const Vec3& point,
              Vertex& v) {
  const Vec3 d{out.position.x - in.position.x, out.position.y - in.position.y,
               out.position.z - in.position.z};
  const Vec3 to_plane{point.x - in.position.x, point.y - in.position.y, point.z - in.position.z};
  double t = dot_wide(to_plane, normal) / dot_wide(d, normal);
  if (!(t > 0.0)) t = 0.0;  // also NaN: both ends on the plane
  if (t > 1.0) t = 1.0;
  v = Vertex{};
  v.flags = in.flags & ~CLIP_BITS;
  v.position = Vec3{lerp(in.position.x, out.position.x, t), lerp(in.position.y, out.position.y, t),
                    lerp(in.position.z, out.position.z, t)};
  if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y) ||
      !std::isfinite(v.position.z)) {
    return false;
  }
  v.tex_u = lerp_fixed(in.tex_u, out.tex_u, t);
  v.tex_v = lerp_fixed(in.tex_v, out.tex_v, t);
  v.normal = Vec3{lerp(in.normal.x, out.normal.x, t), lerp(in.normal.y, out.normal.y, t),
                  lerp(in.normal.z, out.normal.z, t)};
  vec_normalize127(v.normal);
  return true;
}

// Forces a new vertex onto plane k's screen edge and clears the bits that
// rounding may have set for it and for the planes before it.
void snap(int k, Vertex& v) {
  const RenderState& rs = render_state;
  const int32_t right = rs.screen_width * 65536, bottom = rs.screen_height * 65536;
  switch (k) {
    case 0:
      v.inv_z = 1.0f;
      v.depth = 1u << 30;
      v.flags &= ~CLIP_NEAR;
      return;
    case 1:
      v.screen_x = right;
      v.flags &= ~(CLIP_RIGHT | CLIP_NEAR);
      return;
    case 2:
      v.screen_y = bottom;
      v.flags &= ~CLIP_BOTTOM;
      if (v.flags & CLIP_RIGHT) {
        v.flags &= ~CLIP_RIGHT;
        v.screen_x = right;
      }
      v.flags &= ~CLIP_NEAR;
      return;
    case 3:
      v.screen_x = 0;
      v.flags &= ~CLIP_LEFT;
      if (v.flags & CLIP_BOTTOM) {
        v.flags &= ~CLIP_BOTTOM;
        v.screen_y = bottom;
      }
      v.flags &= ~CLIP_NEAR;
      return;
    default:
      v.screen_y = 0;
      v.flags &= ~CLIP_TOP;
      if (v.flags & CLIP_RIGHT) {
        v.flags &= ~CLIP_RIGHT;
        v.screen_x = right;
      } else if (v.flags & CLIP_LEFT) {
        v.flags &= ~CLIP_LEFT;
        v.screen_x = 0;
      }
      v.flags &= ~CLIP_NEAR;
      return;
  }
}

}  // namespace

void clip_face(Face& face) {
  int k = 0;
  while (k < PLANES && !(face.flags & PLANE_BIT[k])) ++k;
  const Camera* camera = render_scene.cameras;
  const Object* object = render_state.current_object;
  if (k == PLANES || camera == nullptr || object == nullptr) return;
  const uint32_t bit = PLANE_BIT[k];
  PlaneScratch& area = scratch[k];

  Vec3 normal, point;
  camera_plane(k, *camera, normal, point);
  vec_rotate(normal, camera->matrix);
  vec_transform(point, camera->matrix);
  vec_unrotate(normal, object->matrix);
  vec_untransform(point, object->matrix);

  Vertex* polygon[4];
  int corners = 0, made = 0;
  for (int e = 0; e < 3; ++e) {
    Vertex* s = face.verts[e];
    Vertex* t = face.verts[(e + 1) % 3];
    const bool s_out = (s->flags & bit) != 0;
    const bool t_out = (t->flags & bit) != 0;
    if (!s_out) polygon[corners++] = s;
    if (s_out != t_out && made < 2) {
      Vertex& v = area.verts[made++];
      if (!cut_edge(s_out ? *t : *s, s_out ? *s : *t, normal, point, v)) return;
      polygon[corners++] = &v;
    }
  }
  if (corners < 3) return;

  for (int i = 0; i < made; ++i) {
    Vertex& v = area.verts[i];
    project_vertex(v);
    snap(k, v);
    if (v.flags & VF_LIT) light_vertex(v);
    if (v.flags & VF_ENVMAP) envmap_vertex(v);
  }

  const int pieces = corners == 4 ? 2 : 1;
  Vertex* const corner_of[2][3] = {{polygon[0], polygon[1], polygon[2]},
                                   {polygon[2], polygon[3 % corners], polygon[0]}};
  const uint32_t remaining = later_planes(k);
  for (int p = 0; p < pieces; ++p) {
    Face& piece = area.faces[p];
    piece.next = nullptr;
    for (int c = 0; c < 3; ++c) piece.verts[c] = corner_of[p][c];
    piece.normal = face.normal;
    piece.material = face.material;
    const uint32_t a = piece.verts[0]->flags, b = piece.verts[1]->flags, c = piece.verts[2]->flags;
    if ((a & b & c) & remaining) continue;
    piece.flags = (face.flags & ~CLIP_BITS) | ((a | b | c) & remaining);
    draw_face(piece);
  }
}
