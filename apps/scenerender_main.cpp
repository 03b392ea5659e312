// scenerender: one frame of a 3DS file, drawn by the show's renderer, to PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "apps/scenerender.h"
#include "host/cli.h"
#include "host/export/png.h"
#include "host/runtime.h"

namespace {

// Follows "usage: NAME".
const char USAGE[] =
    " FILE.3ds [options] --out FILE.png\n"
    "Renders one frame of a 3D Studio file with the show's loader, scene update,\n"
    "renderer and textures.\n"
    "\n"
    "  --camera NAME       view through this camera of the file (default: a camera\n"
    "                      that frames the whole scene, with a white light beside it)\n"
    "  --frame N           keyframe frame to show (default 0)\n"
    "  --background RRGGBB colour behind the scene, hexadecimal (default 000000)\n"
    "  --size WxH          picture size (default 320x240; height at most 960)\n"
    "  --out FILE.png      where to write the picture\n";

bool parse_background(const char* text, uint32_t* out) {
  // An optional leading '#' is skipped; exactly six hex digits must remain, so "#ff8000" gives
  // 0xFF8000.
  if (*text == '#') ++text;
  long c = 0;
  if (std::strlen(text) != 6 || !parse_long(text, 0, 0xFFFFFF, &c, 16)) return false;
  *out = static_cast<uint32_t>(c);
  return true;
}

bool parse_size(const char* text, int32_t* width, int32_t* height) {
  const std::string size = text;
  // The split is at the first 'x'; any signed 32-bit pair passes here, and scene_render reports a
  // size render_init refuses as unsupported.
  const size_t x = size.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !parse_long(size.substr(0, x).c_str(), -2147483647L, 2147483647L, &w) ||
      !parse_long(size.substr(x + 1).c_str(), -2147483647L, 2147483647L, &h))
    return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

int render(int argc, char** argv) {
  SceneRenderOptions options;
  std::string out;
  // Parsed as a long in 0..2147483647, so the narrowing to int32_t keeps the value.
  long frame = 0;
  const std::vector<CliOption> table = {
      {"--camera", nullptr, "a camera name", [&](const char* v) { return (options.camera = v), true; }},
      {"--frame", nullptr, "a whole number >= 0",
       [&](const char* v) {
         if (!parse_long(v, 0, 2147483647L, &frame)) return false;
         options.frame = static_cast<int32_t>(frame);
         return true;
       }},
      {"--background", nullptr, "RRGGBB", [&](const char* v) { return parse_background(v, &options.background); }},
      {"--size", nullptr, "WxH", [&](const char* v) { return parse_size(v, &options.width, &options.height); }},
      {"--out", nullptr, "a file name", [&](const char* v) { return (out = v), true; }},
  };
  std::string said, err;
  // The only positional argument is the 3DS path; a second one is an error.
  int status = cli_parse(argc, argv, table, USAGE, [&](const char* a) -> std::string {
    if (!options.path.empty()) return std::string("unexpected argument ") + a;
    options.path = a;
    return "";
  }, &said, &err);
  // Each check runs only while the status is still -1, so the first missing item is the one
  // reported.
  if (status < 0 && options.path.empty()) status = usage_error("no 3DS file given", &err);
  if (status < 0 && out.empty()) status = usage_error("no --out file given", &err);
  if (status >= 0) return cli_say(status, said, err);

  std::vector<uint32_t> pixels;
  std::string error;
  if (!scene_render(options, &pixels, &error)) {
    host_say("%s\n", error.c_str());
    return 1;
  }
  // The stride is the width in pixels, matching the packed buffer scene_render filled.
  if (!png_write(out, pixels.data(), options.width, options.height, options.width, &error)) {
    host_say("%s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Memory the program cannot have (the picture, its encoding, the file's
// buffers) ends it with one line; what was half written goes with the unwind.
int main(int argc, char** argv) {
  set_program_name(argv[0]);
  try {
    // Any std::bad_alloc thrown from parsing, rendering or PNG writing ends up here.
    return render(argc, argv);
  } catch (const std::bad_alloc&) {
    host_say("out of memory\n");
    return 1;
  }
}
