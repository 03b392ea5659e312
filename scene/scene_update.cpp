// Scene update. Every node starts from the identity each frame, so nothing
// accumulates; a node's world matrix is built once (NODE_DONE), after those
// of all its ancestors, whatever the order of the node list.
#include "scene/scene_update.h"

#include <cmath>

#include "display/frame_clock.h"
#include "render/render.h"
#include "scene/tracks.h"

namespace {

constexpr double DEGREES_TO_RADIANS = 0.017453292;

void evaluate_local(KeyframeNode& n, uint32_t frame, float frame_f) {
  mat_identity(n.matrix);
  switch (n.flags & NODE_KIND_MASK) {
    case NODE_OBJECT:
      track_eval_rotation(n, frame);
      track_eval_position(n, frame, frame_f);
      track_eval_hide(n, frame);
      break;
    case NODE_CAMERA:
      track_eval_position(n, frame, frame_f);
      track_eval_roll(n, frame, frame_f);
      break;
    default:
      track_eval_position(n, frame, frame_f);
      break;
  }
}

// The loader cuts parent cycles, so each walk up ends within the list.
void update_nodes(KeyframeNode* nodes, uint32_t frame, float frame_f) {
  for (KeyframeNode* n = nodes; n; n = n->next) n->flags &= ~NODE_DONE;
  for (KeyframeNode* n = nodes; n; n = n->next) {
    if (n->flags & NODE_DONE) continue;
    n->chain = nullptr;
    KeyframeNode* top = n;
    while (top->parent && !(top->parent->flags & NODE_DONE)) {
      top->parent->chain = top;
      top = top->parent;
    }
    for (KeyframeNode* x = top; x; x = x->chain) {
      evaluate_local(*x, frame, frame_f);
      if (x->parent) mat_multiply(x->matrix, x->parent->matrix, x->matrix);
      x->flags |= NODE_DONE;
    }
  }
}

Vec3 translation(const Matrix& m) { return {m.m[3], m.m[7], m.m[11]}; }

void update_camera(Camera& cam) {
  // Without both nodes the camera keeps the matrix it has.
  if (!cam.position_node || !cam.target_node) return;
  Vec3 eye = translation(cam.position_node->matrix);
  Vec3 target = translation(cam.target_node->matrix);
  double r = cam.position_node->roll * DEGREES_TO_RADIANS;
  Matrix roll;
  mat_identity(roll);
  roll.m[0] = static_cast<float>(std::cos(r));
  roll.m[1] = static_cast<float>(std::sin(r));
  roll.m[4] = static_cast<float>(-std::sin(r));
  roll.m[5] = static_cast<float>(std::cos(r));

  camera_look_at(cam.matrix, eye, target, VerticalView::UpFromDirection);
  mat_multiply(cam.matrix, cam.matrix, roll);
}

}  // namespace

void camera_set_axes(Matrix& m, const Vec3& right, const Vec3& d) {
  Vec3 up;
  vec_cross(up, d, right);
  vec_normalize(up);
  const Vec3* columns[3] = {&right, &up, &d};
  for (int c = 0; c < 3; ++c) {
    m.m[c] = columns[c]->x;
    m.m[4 + c] = columns[c]->y;
    m.m[8 + c] = columns[c]->z;
  }
}

void camera_look_at(Matrix& m, const Vec3& eye, const Vec3& target, VerticalView vertical) {
  mat_identity(m);
  m.m[3] = eye.x;
  m.m[7] = eye.y;
  m.m[11] = eye.z;
  Vec3 d{target.x - eye.x, target.y - eye.y, target.z - eye.z};
  vec_normalize(d);
  Vec3 right{1, 0, 0};
  if (d.x != 0.0f || d.z != 0.0f || vertical == VerticalView::UpFromDirection) {
    // reference up x d: (0, 1, 0) x d = (d.z, 0, -d.x); straight up or down
    // the update takes (-d.y, 0, 0) as the reference instead.
    Vec3 reference_up{0, 1, 0};
    if (d.x == 0.0f && d.z == 0.0f) reference_up = {-d.y, 0, 0};
    vec_cross(right, reference_up, d);
    vec_normalize(right);
  }
  camera_set_axes(m, right, d);
}

void scene_frames(float time, int32_t time_int, uint32_t segment_end, uint32_t* frame,
                  float* frame_f) {
  uint32_t whole = static_cast<uint32_t>(time_int);
  uint32_t f = segment_end ? whole % segment_end : whole;
  int64_t base = int64_t(time_int) - int64_t(f);
  *frame = f;
  *frame_f = static_cast<float>(double(time) - double(base));
}

void scene_update(Scene& scene) {
  render_scene = scene;
  render_scene.blocks = nullptr;
  uint32_t frame;
  float frame_f;
  scene_frames(scene_time, scene_time_int, scene.segment_end, &frame, &frame_f);
  update_nodes(scene.nodes, frame, frame_f);
  for (Object* o = scene.objects; o; o = o->next) {
    if (o->node) o->matrix = o->node->matrix;
  }
  for (Light* l = scene.lights; l; l = l->next) {
    if (l->node) l->matrix = l->node->matrix;
  }
  if (scene.cameras) update_camera(*scene.cameras);
}
