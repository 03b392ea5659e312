// scenerender: one frame of a 3DS file, drawn by the show's renderer, to PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/scenerender.h"
#include "host/export/png.h"

namespace {

const char USAGE[] =
    "usage: scenerender FILE.3ds [options] --out FILE.png\n"
    "Renders one frame of a 3D Studio file with the show's loader, scene update,\n"
    "renderer and textures.\n"
    "\n"
    "  --camera NAME       view through this camera of the file (default: a camera\n"
    "                      that frames the whole scene, with a white light beside it)\n"
    "  --frame N           keyframe frame to show (default 0)\n"
    "  --background RRGGBB colour behind the scene, hexadecimal (default 000000)\n"
    "  --size WxH          picture size (default 320x240; height at most 960)\n"
    "  --out FILE.png      where to write the picture\n";

int usage_error(const char* message) {
  std::fprintf(stderr, "scenerender: %s\n%s", message, USAGE);
  return 2;
}

bool parse_int(const char* text, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SceneRenderOptions options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--camera" && has_value) {
      options.camera = argv[++i];
    } else if (arg == "--frame" && has_value) {
      if (!parse_int(argv[++i], &options.frame) || options.frame < 0) {
        return usage_error("--frame needs a whole number >= 0");
      }
    } else if (arg == "--background" && has_value) {
      const char* text = argv[++i];
      if (*text == '#') ++text;
      char* end = nullptr;
      const unsigned long c = std::strtoul(text, &end, 16);
      if (std::strlen(text) != 6 || *end != '\0') return usage_error("--background needs RRGGBB");
      options.background = static_cast<uint32_t>(c);
    } else if (arg == "--size" && has_value) {
      const std::string size = argv[++i];
      const size_t x = size.find('x');
      if (x == std::string::npos || !parse_int(size.substr(0, x).c_str(), &options.width) ||
          !parse_int(size.substr(x + 1).c_str(), &options.height)) {
        return usage_error("--size needs WxH");
      }
    } else if (arg == "--out" && has_value) {
      out = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && options.path.empty()) {
      options.path = arg;
    } else {
      return usage_error(("unexpected argument " + arg).c_str());
    }
  }
  if (options.path.empty()) return usage_error("no 3DS file given");
  if (out.empty()) return usage_error("no --out file given");

  std::vector<uint32_t> pixels;
  std::string error;
  if (!scene_render(options, &pixels, &error)) {
    std::fprintf(stderr, "scenerender: %s\n", error.c_str());
    return 1;
  }
  if (!png_write(out, pixels.data(), options.width, options.height, options.width, &error)) {
    std::fprintf(stderr, "scenerender: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
