#include "apps/scenerender.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "image2d/texture.h"
#include "render/render.h"
#include "scene/scene_load.h"
#include "scene/scene_update.h"

namespace {

const char* error_text(uint8_t code) {
  switch (code) {
    case ERR_FILE_OPEN:
      return "cannot open the file";
    case ERR_FILE_READ:
      return "read failed";
    case ERR_FILE_SIZE:
      return "cannot get the file size";
    case ERR_FILE_SEEK:
      return "seek failed";
    case ERR_NO_MEMORY:
    case ERR_NO_LOW_MEMORY:
    case ERR_NO_HIGH_MEMORY:
      return "out of memory";
    default:
      return "failed";
  }
}

struct Bounds {
  double lo[3] = {1e300, 1e300, 1e300};
  double hi[3] = {-1e300, -1e300, -1e300};
  bool empty = true;
};

// World-space bounds of the box of every object drawn (not hidden by its
// node), through the object's matrix.
Bounds scene_bounds(const Scene& scene) {
  Bounds b;
  for (const Object* o = scene.objects; o != nullptr; o = o->next) {
    if (o->vertex_count == 0 || (o->node != nullptr && !(o->node->flags & NODE_VISIBLE))) {
      continue;
    }
    for (int corner = 0; corner < 8; ++corner) {
      Vec3 c{o->bbox[corner & 1], o->bbox[2 + ((corner >> 1) & 1)],
             o->bbox[4 + ((corner >> 2) & 1)]};
      vec_transform(c, o->matrix);
      const double p[3] = {c.x, c.y, c.z};
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
      for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::min(b.lo[k], p[k]);
        b.hi[k] = std::max(b.hi[k], p[k]);
      }
      b.empty = false;
    }
  }
  return b;
}

Vec3 vec(double x, double y, double z) {
  return Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

double bounds_radius(const Bounds& b) {
  if (b.empty) return 1.0;
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (b.hi[k] - b.lo[k]) * (b.hi[k] - b.lo[k]) / 4;
  return std::max(std::sqrt(d2), 1e-3);
}

// A camera that looks at the centre of the bounds from the front (-z), a
// little right and above, just far enough for every corner of the bounds to
// fall inside 90% of the picture. The near plane sits at depth 1.0 in scene
// units, so a small scene is seen from further away through a longer lens.
void frame_scene(const Bounds& b, const RenderState& rs, Camera* camera) {
  double centre[3] = {0, 0, 0}, half[3] = {1, 1, 1};
  if (!b.empty) {
    for (int k = 0; k < 3; ++k) {
      centre[k] = (b.lo[k] + b.hi[k]) / 2;
      half[k] = std::max((b.hi[k] - b.lo[k]) / 2, 1e-3);
    }
  }
  double dir[3] = {0.35, 0.3, -1.0};  // from the centre towards the eye
  const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (double& k : dir) k /= len;
  const Vec3 d = vec(-dir[0], -dir[1], -dir[2]);
  Vec3 right = vec(d.z, 0, -d.x);  // (0, 1, 0) x d
  vec_normalize(right);
  const Vec3 up = vec(static_cast<double>(d.y) * right.z - static_cast<double>(d.z) * right.y,
                      static_cast<double>(d.z) * right.x - static_cast<double>(d.x) * right.z,
                      static_cast<double>(d.x) * right.y - static_cast<double>(d.y) * right.x);

  const double scale = 0.8 * rs.screen_width;
  const double tan_x = 0.9 * rs.center_x / scale, tan_y = 0.9 * rs.center_y / scale;
  double fit = 0.0, nearest = 0.0;  // distance to fit every corner; depth behind the centre
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {(corner & 1) ? half[0] : -half[0], (corner & 2) ? half[1] : -half[1],
                         (corner & 4) ? half[2] : -half[2]};
    const double x = p[0] * right.x + p[1] * right.y + p[2] * right.z;
    const double y = p[0] * up.x + p[1] * up.y + p[2] * up.z;
    const double z = p[0] * d.x + p[1] * d.y + p[2] * d.z;
    fit = std::max({fit, std::fabs(x) / tan_x - z, std::fabs(y) / tan_y - z});
    nearest = std::max(nearest, -z);
  }
  const double distance = std::max(fit, nearest + 2.0);
  const double eye[3] = {centre[0] + dir[0] * distance, centre[1] + dir[1] * distance,
                         centre[2] + dir[2] * distance};
  *camera = Camera{};
  mat_identity(camera->matrix);
  camera_set_axes(camera->matrix, right, d);
  camera->matrix.m[3] = static_cast<float>(eye[0]);
  camera->matrix.m[7] = static_cast<float>(eye[1]);
  camera->matrix.m[11] = static_cast<float>(eye[2]);
  camera->scale_x = camera->scale_y = static_cast<float>(scale * distance / std::max(fit, 1e-6));
  std::snprintf(camera->name, sizeof camera->name, "framing");
}

// A white point light beside the camera: right of it and a little above.
void light_beside(const Camera& camera, double offset, Light* light) {
  const Matrix& m = camera.matrix;
  *light = Light{};
  light->kind = LIGHT_POINT;
  mat_identity(light->matrix);
  for (int k = 0; k < 3; ++k) {
    light->matrix.m[4 * k + 3] =
        static_cast<float>(m.m[4 * k + 3] + offset * m.m[4 * k] + 0.5 * offset * m.m[4 * k + 1]);
  }
  light->color[0] = light->color[1] = light->color[2] = 1.0f;
}

// Moves the named camera to the head of the list; false if there is none.
bool select_camera(Scene& scene, const std::string& name) {
  Camera** link = &scene.cameras;
  while (*link != nullptr && !name_equal((*link)->name, name.c_str())) link = &(*link)->next;
  Camera* found = *link;
  if (found == nullptr) return false;
  *link = found->next;
  found->next = scene.cameras;
  scene.cameras = found;
  return true;
}

struct Session {
  Scene scene{};
  ~Session() {
    scene_release(scene);
    render_release();
    texture_set_release();
    math_tables_release();
    frame = FrameBuffer{};
    render_scene = Scene{};
    render_state.current_object = nullptr;
    file_source = FILE_SOURCE_HOST;
  }
};

}  // namespace

bool scene_render(const SceneRenderOptions& o, std::vector<uint32_t>* pixels, std::string* error) {
  std::fesetround(FE_TONEAREST);
  Session session;
  frame_delta = 0.0f;
  if (!machine_init() || !math_tables_init() || !texture_set_init()) {
    *error = "out of memory setting up";
    return false;
  }
  texture_build_derived();
  materials_bind_textures();
  if (!render_init(o.width, o.height)) {
    *error = "unsupported picture size " + std::to_string(o.width) + "x" + std::to_string(o.height);
    return false;
  }
  file_source = FILE_SOURCE_HOST;
  if (!scene_load(o.path.c_str(), session.scene)) {
    *error = scene_load_message(o.path);
    return false;
  }
  if (!o.camera.empty() && !select_camera(session.scene, o.camera)) {
    *error = "no camera named \"" + o.camera + "\" in " + o.path;
    return false;
  }
  scene_time = static_cast<float>(o.frame);
  scene_time_int = o.frame;
  scene_update(session.scene);

  // Without a light of its own a scene would be black (there is no ambient
  // term), so the framing camera, or the file's camera when the file has no
  // light, gets a white light beside it.
  Camera framing{};
  Light beside{};
  const Bounds bounds = scene_bounds(session.scene);
  if (o.camera.empty()) {
    frame_scene(bounds, render_state, &framing);
    render_scene.cameras = &framing;
  }
  if (o.camera.empty() || render_scene.lights == nullptr) {
    if (render_scene.cameras != nullptr) {
      light_beside(*render_scene.cameras, bounds_radius(bounds), &beside);
      beside.next = render_scene.lights;
      render_scene.lights = &beside;
    }
  }

  pixels->assign(static_cast<size_t>(o.width) * static_cast<size_t>(o.height), o.background);
  frame = FrameBuffer{pixels->data(),
                      nullptr,
                      static_cast<uint32_t>(o.width),
                      static_cast<uint32_t>(o.height),
                      static_cast<uint32_t>(o.width) * 4,
                      static_cast<uint32_t>(o.width * o.height)};
  render_draw();
  return true;
}

std::string scene_load_message(const std::string& path) {
  if (scene_load_failure.reason != nullptr) {
    return path + ": " + scene_load_failure.reason + " at offset " + std::to_string(scene_load_failure.offset);
  }
  return path + ": " + error_text(last_error) + " (error " + std::to_string(last_error) + ")";
}
