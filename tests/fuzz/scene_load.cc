// Fuzz target: any bytes as a 3DS file, of any size the loader takes (its
// own bound is 2 GiB; the heaps bound what it keeps). Loading must fail
// cleanly (nothing left on the heaps) or give a scene whose references all
// point into its own records; the scene update then runs over up to a few
// hundred frames with every camera at the head in turn, and scene_release
// must leave the heaps as they were. Runs under AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include "scene/scene_load.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/frame_clock.h"
#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "render/render.h"
#include "scene/scene_update.h"
#include "tools/record_image.h"

namespace {

constexpr uint32_t FRAMES = 300;
// Node updates per input: a file of tens of thousands of nodes gets fewer
// frames (at least a few), so that each input still takes about a second.
constexpr uint32_t UPDATE_BUDGET = 1000000;

bool set_up() {
  machine_init();
  if (!math_tables_init()) std::abort();
  render_state.screen_width = render_state.view_width = 320;
  file_source = FILE_SOURCE_RECORDS;
  return true;
}

void check_scene(const Scene& s) {
  uint32_t n = 0;
  for (const Object* o = s.objects; o; o = o->next, ++n) {
    if (o->vertex_count == 0 || o->vertex_count > 65535 || o->face_count == 0) std::abort();
    uint32_t faces = 0;
    for (const Face* f = o->faces; f; f = f->next, ++faces) {
      for (const Vertex* v : f->verts) {
        if (v < o->vertices || v >= o->vertices + o->vertex_count) std::abort();
      }
      if (f->material < material_table || f->material >= material_table + MATERIAL_COUNT)
        std::abort();
    }
    if (faces != o->face_count) std::abort();
  }
  if (n != s.object_count) std::abort();
  n = 0;
  for (const KeyframeNode* k = s.nodes; k; k = k->next, ++n) {
    // Every walk up the hierarchy ends.
    uint32_t depth = 0;
    for (const KeyframeNode* p = k->parent; p; p = p->parent) {
      if (++depth > s.node_count) std::abort();
    }
  }
  if (n != s.node_count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  std::vector<uint8_t> image;
  std::vector<BuiltRecord> built;
  append_record(image, built, "fuzz.3ds", std::vector<uint8_t>(data, data + size));
  RecordIndexEntry index{built[0].name.c_str(), built[0].name_offset};
  records_use_image(image.data(), uint32_t(image.size()), &index, 1);

  uint32_t high = heap_used_bytes(HEAP_HIGH);
  uint32_t low = heap_used_bytes(HEAP_LOW);
  Scene scene{};
  if (scene_load(record_name_field("fuzz.3ds"), scene)) {
    check_scene(scene);
    Camera* cameras = scene.cameras;
    uint32_t frames = UPDATE_BUDGET / (scene.node_count + scene.object_count + 1);
    frames = frames < 4 ? 4 : frames > FRAMES ? FRAMES : frames;
    for (uint32_t f = 0; f < frames; ++f) {
      // Times across a wrap, with fractions on both sides of the whole frame.
      scene_time = float(f) * 37.3f - 0.4f * float(f % 2);
      if (scene_time < 0) scene_time = 0;
      scene_time_int = int32_t(std::nearbyint(scene_time));
      if (cameras && f * 6 % frames == 0) {
        // Move the next camera to the head, as a camera selection does.
        Camera* head = scene.cameras;
        if (head->next) {
          Camera* second = head->next;
          head->next = second->next;
          second->next = head;
          scene.cameras = second;
        }
      }
      scene_update(scene);
    }
    check_scene(scene);
  } else if (scene.blocks || scene.objects || scene.nodes) {
    std::abort();
  }
  scene_release(scene);
  if (heap_used_bytes(HEAP_HIGH) != high || heap_used_bytes(HEAP_LOW) != low) std::abort();
  if (!heap_check(HEAP_HIGH, nullptr) || !heap_check(HEAP_LOW, nullptr)) std::abort();
  return 0;
}
