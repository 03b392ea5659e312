// scenedump FILE.3ds [--at FRAME]: loads a 3DS file through the show's own
// loader and prints what it built; with --at, runs the scene update at that
// frame and prints the world matrices, visibility and the camera.
// Exit status: 0 loaded, 1 the file cannot be loaded, 2 usage.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/scenerender.h"
#include "display/frame_clock.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "host/cli.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "render/render.h"
#include "scene/scene_load.h"
#include "scene/scene_update.h"

namespace {

// Follows "usage: NAME".
const char SYNOPSIS[] = " FILE.3ds [--at FRAME]";
// SYNOPSIS is the first line of this text, used alone in the no-file error.
const char USAGE[] =
    " FILE.3ds [--at FRAME]\n"
    "Loads a 3D Studio file through the show's loader and prints what it built:\n"
    "the keyframe segment, objects with their faces' materials, cameras, lights\n"
    "and keyframe nodes.\n"
    "\n"
    "  --at FRAME  run the scene update at FRAME (0 to 2e9, fractions allowed) and\n"
    "              print the world matrices, visibility and the active camera\n";

const char* kind_name(uint32_t flags) {
  // Indexed by the node's kind bits; a kind past these four prints as "?".
  static const char* const KINDS[] = {"object", "camera", "target", "light"};
  uint32_t k = flags & NODE_KIND_MASK;
  return k < 4 ? KINDS[k] : "?";
}

void print_matrix(const char* label, const Matrix& m) {
  std::printf("  %s", label);
  // Prints the top three rows, four columns each; element 4 * row + 3 is the translation, as the
  // camera and light lines read m[3], m[7] and m[11].
  for (int row = 0; row < 3; ++row) {
    std::printf(" [");
    for (int c = 0; c < 4; ++c) std::printf(c ? " %g" : "%g", double(m.m[4 * row + c]));
    std::printf("]");
  }
  std::printf("\n");
}

// Objects, cameras, lights or parents without a node print "-".
const char* node_name(const KeyframeNode* n) { return n ? n->name : "-"; }

void print_scene(const Scene& s) {
  std::printf("segment %u %u\n", s.segment_start, s.segment_end);
  for (const Object* o = s.objects; o; o = o->next) {
    std::printf("object \"%s\" vertices %u faces %u bbox %g %g %g %g %g %g node \"%s\"\n", o->name,
                o->vertex_count, o->face_count, double(o->bbox[0]), double(o->bbox[1]),
                double(o->bbox[2]), double(o->bbox[3]), double(o->bbox[4]), double(o->bbox[5]),
                node_name(o->node));
    // Runs of consecutive faces on one material.
    uint32_t first = 0, index = 0;
    for (const Face* f = o->faces; f; f = f->next, ++index) {
      // A run ends at the last face or where the next face has another material; first..index is
      // inclusive, so two runs of five print 0-4 and 5-9.
      if (!f->next || f->next->material != f->material) {
        std::printf("  faces %u-%u material \"%s\"\n", first, index, f->material->name);
        first = index + 1;
      }
    }
  }
  for (const Camera* c = s.cameras; c; c = c->next) {
    // The position printed is the matrix's translation column.
    std::printf("camera \"%s\" scale %g position %g %g %g nodes \"%s\" \"%s\"\n", c->name,
                double(c->scale_x), double(c->matrix.m[3]), double(c->matrix.m[7]),
                double(c->matrix.m[11]), node_name(c->position_node), node_name(c->target_node));
  }
  for (const Light* l = s.lights; l; l = l->next) {
    std::printf("light \"%s\" color %g %g %g position %g %g %g node \"%s\"\n", l->name,
                double(l->color[0]), double(l->color[1]), double(l->color[2]),
                double(l->matrix.m[3]), double(l->matrix.m[7]), double(l->matrix.m[11]),
                node_name(l->node));
  }
  for (const KeyframeNode* n = s.nodes; n; n = n->next) {
    std::printf(
        "node \"%s\" kind %s id %u parent %d \"%s\" keys position %u rotation %u hide %u roll %u\n",
        n->name, kind_name(n->flags), n->id, n->parent_id, node_name(n->parent),
        n->position_track.count, n->rotation_track.count, n->hide_track.count, n->roll_track.count);
  }
}

void print_update(Scene& s, double at) {
  // Both clock values are set: the float time and its nearest whole frame, so 12.6 gives 13.
  scene_time = static_cast<float>(at);
  scene_time_int = static_cast<int32_t>(std::nearbyint(at));
  uint32_t frame;
  float frame_f;
  // Computed from the same clock and segment end before the update, for the header line only.
  scene_frames(scene_time, scene_time_int, s.segment_end, &frame, &frame_f);
  scene_update(s);
  std::printf("at %g frame %u frame_f %g\n", at, frame, double(frame_f));
  for (const KeyframeNode* n = s.nodes; n; n = n->next) {
    std::printf("node \"%s\"", n->name);
    // Visibility is printed only for object nodes and roll only for camera nodes.
    if ((n->flags & NODE_KIND_MASK) == NODE_OBJECT)
      std::printf(" %s", (n->flags & NODE_VISIBLE) ? "visible" : "hidden");
    if ((n->flags & NODE_KIND_MASK) == NODE_CAMERA) std::printf(" roll %g", double(n->roll));
    std::printf("\n");
    print_matrix("world", n->matrix);
  }
  for (const Object* o = s.objects; o; o = o->next) {
    std::printf("object \"%s\" %s\n", o->name,
                o->node ? ((o->node->flags & NODE_VISIBLE) ? "visible" : "hidden") : "no node");
    print_matrix("matrix", o->matrix);
  }
  // The head of the camera list is the one reported as active.
  if (s.cameras) {
    std::printf("active camera \"%s\"\n", s.cameras->name);
    print_matrix("matrix", s.cameras->matrix);
  }
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  const char* path = nullptr;
  bool have_at = false;
  double at = 0;
  const std::vector<CliOption> options = {
      {"--at", nullptr, "a frame number from 0 to 2e9",
       [&](const char* v) { return have_at = parse_double(v, 0, 2e9, &at); }},
  };
  std::string out, err;
  int status = cli_parse(argc, argv, options, USAGE, [&](const char* a) -> std::string {
    // A second file name is a usage error.
    if (path) return "one file only";
    path = a;
    return "";
  }, &out, &err);
  // A status of -1 means go on; without a file the usage error is built here, naming the synopsis.
  if (status < 0 && !path)
    status = usage_error(std::string("no file given (usage: ") + program_name() + SYNOPSIS + ")", &err);
  if (status >= 0) return cli_say(status, out, err);

  if (!machine_init() || !math_tables_init()) {
    host_say("out of memory\n");
    return 1;
  }
  render_state.screen_width = render_state.view_width = 320;
  // scene_load reads through the host file source.
  file_source = FILE_SOURCE_HOST;
  Scene scene{};
  if (!scene_load(path, scene)) {
    // scene_load_message gives the failed check and offset, or the file or heap error.
    host_say("%s\n", scene_load_message(path).c_str());
    return 1;
  }
  print_scene(scene);
  if (have_at) print_update(scene, at);
  // The scene is released before the math tables it was set up with.
  scene_release(scene);
  math_tables_release();
  return 0;
}
