// One frame of a raycast background for a given camera, with the show's
// textures, written as a PNG:
//   effectshot tunnel|sphere|floor --eye X,Y,Z --target X,Y,Z [--roll DEG]
//              [--segment N] [--brightness B] --out FILE.png
// --segment and --brightness set the tunnel's starting segment and level.
// Exit status: 0 written, 1 failure, 2 usage error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/effect_camera.h"
#include "display/ds32.h"
#include "host/export/png.h"
#include "host/pc/machine.h"
#include "image2d/texture.h"
#include "raycast/floor_plane.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"

namespace {

const char USAGE[] =
    "usage: effectshot tunnel|sphere|floor --eye X,Y,Z --target X,Y,Z [--roll DEG]\n"
    "                  [--segment N] [--brightness B] --out FILE.png\n";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "effectshot: %s\n%s", why.c_str(), USAGE);
  return 2;
}

bool parse_float(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > 3.0e38) return false;
  *out = static_cast<float>(v);
  return true;
}

bool parse_int(const std::string& text, long lo, long hi, int32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parse_vec(const std::string& text, Vec3* out) {
  const size_t a = text.find(','), b = text.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  return parse_float(text.substr(0, a), &out->x) &&
         parse_float(text.substr(a + 1, b - a - 1), &out->y) &&
         parse_float(text.substr(b + 1), &out->z);
}

struct Options {
  std::string effect, out;
  Vec3 eye{}, target{};
  bool have_eye = false, have_target = false;
  float roll = 0.0f;
  int32_t segment = 0, brightness = 32767;
  bool tunnel_only = false;
};

// Empty string when the options are complete, else what is wrong.
std::string parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    const std::string value = has_value ? argv[i + 1] : "";
    if (arg == "--eye" || arg == "--target" || arg == "--roll" || arg == "--segment" ||
        arg == "--brightness" || arg == "--out") {
      if (!has_value) return arg + " needs a value";
      ++i;
    }
    if (arg == "--eye") {
      if (!parse_vec(value, &o.eye)) return "bad --eye " + value;
      o.have_eye = true;
    } else if (arg == "--target") {
      if (!parse_vec(value, &o.target)) return "bad --target " + value;
      o.have_target = true;
    } else if (arg == "--roll") {
      if (!parse_float(value, &o.roll)) return "bad --roll " + value;
    } else if (arg == "--segment") {
      if (!parse_int(value, 0, TUNNEL_SEGMENTS - 1, &o.segment)) return "bad --segment " + value;
      o.tunnel_only = true;
    } else if (arg == "--brightness") {
      if (!parse_int(value, 0, 32767, &o.brightness)) return "bad --brightness " + value;
      o.tunnel_only = true;
    } else if (arg == "--out") {
      o.out = value;
    } else if (!arg.empty() && arg[0] != '-' && o.effect.empty()) {
      o.effect = arg;
    } else {
      return "unknown argument " + arg;
    }
  }
  if (o.effect != "tunnel" && o.effect != "sphere" && o.effect != "floor") return "name an effect";
  if (!o.have_eye || !o.have_target || o.out.empty())
    return "--eye, --target and --out are required";
  if (o.tunnel_only && o.effect != "tunnel") return "--segment and --brightness are the tunnel's";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::printf("%s", USAGE);
      return 0;
    }
  Options o;
  const std::string problem = parse(argc, argv, o);
  if (!problem.empty()) return usage_error(problem);

  machine_init();
  if (!texture_set_init() || !math_tables_init()) {
    std::fprintf(stderr, "effectshot: out of memory\n");
    return 1;
  }
  texture_build_derived();

  std::vector<uint32_t> pixels(GRID_FRAME_W * GRID_FRAME_H, 0);
  std::vector<uint32_t*> rows(GRID_FRAME_H);
  for (uint32_t y = 0; y < GRID_FRAME_H; ++y) rows[y] = pixels.data() + y * GRID_FRAME_W;
  frame = FrameBuffer{pixels.data(), rows.data(),      GRID_FRAME_W,
                      GRID_FRAME_H,  GRID_FRAME_W * 4, GRID_FRAME_W * GRID_FRAME_H};

  PlacedCamera placed;
  place_camera(placed, o.eye, o.target, o.roll);
  bool ok = false;
  if (o.effect == "tunnel") {
    ok = tunnel_init();
    tunnel.current_segment = o.segment;
    tunnel.brightness = o.brightness;
    camera_to_view(&placed.camera, tunnel.view);
    if (ok) tunnel_draw();
  } else if (o.effect == "sphere") {
    ok = sphere_room_init();
    camera_to_view(&placed.camera, sphere_room.view);
    if (ok) sphere_room_draw();
  } else {
    ok = floor_plane_init();
    camera_to_view(&placed.camera, floor_plane.view);
    if (ok) floor_plane_draw();
  }
  if (!ok) {
    std::fprintf(stderr, "effectshot: out of memory\n");
    return 1;
  }
  std::string error;
  if (!png_write(o.out, pixels.data(), GRID_FRAME_W, GRID_FRAME_H, GRID_FRAME_W, &error)) {
    std::fprintf(stderr, "effectshot: %s\n", error.c_str());
    return 1;
  }
  if (o.effect == "tunnel") std::printf("%s: segment %d\n", o.out.c_str(), tunnel.current_segment);
  return 0;
}
