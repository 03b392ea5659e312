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
#include "host/cli.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "image2d/texture.h"
#include "raycast/floor_plane.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"

namespace {

// Follows "usage: NAME".
const char USAGE[] =
    " tunnel|sphere|floor --eye X,Y,Z --target X,Y,Z [--roll DEG]\n"
    "                  [--segment N] [--brightness B] --out FILE.png\n"
    "Draws one frame of a raycast background, with the show's textures, for a\n"
    "camera at --eye looking at --target (rolled by --roll degrees). --segment\n"
    "and --brightness set the tunnel's starting segment and level.\n";

// Three comma-separated numbers.
bool parse_vec(const char* text, Vec3* out) {
  const std::string t = text;
  // With no first comma, the second search starts at npos and fails too, so one check covers both;
  // any third comma stays in the text given to z.
  const size_t a = t.find(','), b = t.find(',', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  double x = 0, y = 0, z = 0;
  // Limits of ±3e38 keep each value inside float range before the narrowing casts.
  if (!parse_double(t.substr(0, a).c_str(), -3.0e38, 3.0e38, &x) ||
      !parse_double(t.substr(a + 1, b - a - 1).c_str(), -3.0e38, 3.0e38, &y) ||
      !parse_double(t.substr(b + 1).c_str(), -3.0e38, 3.0e38, &z))
    return false;
  *out = Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  return true;
}

struct Options {
  std::string effect, out;
  Vec3 eye{}, target{};
  bool have_eye = false, have_target = false;
  float roll = 0.0f;
  // brightness starts at the top of the 0..32767 range that --brightness accepts.
  int32_t segment = 0, brightness = 32767;
  // Set by any --segment or --brightness, so parse can reject them for the other effects.
  bool tunnel_only = false;
};

// -1 to go on, else the exit status (what to say in *said / *err).
int parse(int argc, char** argv, Options& o, std::string* said, std::string* err) {
  // Parses a whole number in 0..hi into the field and marks the run as tunnel-only; a failed parse
  // leaves the field as it was.
  auto whole = [&o](const char* v, long hi, int32_t* field) {
    long n = 0;
    if (!parse_long(v, 0, hi, &n)) return false;
    *field = static_cast<int32_t>(n);
    o.tunnel_only = true;
    return true;
  };
  // Static, so the c_str handed to the option table outlives this call; TUNNEL_SEGMENTS - 1 is
  // also the --segment upper bound.
  static const std::string segments = "a tunnel segment from 0 to " + std::to_string(TUNNEL_SEGMENTS - 1);
  const std::vector<CliOption> options = {
      {"--eye", nullptr, "X,Y,Z", [&](const char* v) { return o.have_eye = parse_vec(v, &o.eye); }},
      {"--target", nullptr, "X,Y,Z", [&](const char* v) { return o.have_target = parse_vec(v, &o.target); }},
      {"--roll", nullptr, "an angle in degrees",
       [&](const char* v) {
         double roll = 0;
         if (!parse_double(v, -3.0e38, 3.0e38, &roll)) return false;
         o.roll = static_cast<float>(roll);
         return true;
       }},
      {"--segment", nullptr, segments.c_str(),
       [&](const char* v) { return whole(v, TUNNEL_SEGMENTS - 1, &o.segment); }},
      {"--brightness", nullptr, "a level from 0 to 32767", [&](const char* v) { return whole(v, 32767, &o.brightness); }},
      {"--out", nullptr, "a file name", [&](const char* v) { return (o.out = v), !o.out.empty(); }},
  };
  // The first positional argument is the effect name; any further one is an error.
  int status = cli_parse(argc, argv, options, USAGE, [&](const char* a) -> std::string {
    if (!o.effect.empty()) return std::string("unexpected argument ") + a;
    o.effect = a;
    return "";
  }, said, err);
  // A non-negative status from cli_parse is returned unchanged for main to report.
  if (status >= 0) return status;
  if (o.effect != "tunnel" && o.effect != "sphere" && o.effect != "floor")
    return usage_error("name an effect: tunnel, sphere or floor", err);
  if (!o.have_eye || !o.have_target || o.out.empty()) return usage_error("--eye, --target and --out are required", err);
  // Checked last, after the effect name is known to be valid.
  if (o.tunnel_only && o.effect != "tunnel") return usage_error("--segment and --brightness are the tunnel's", err);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  Options o;
  std::string said, err;
  // parse returns -1 when drawing should go ahead.
  if (int status = parse(argc, argv, o, &said, &err); status >= 0) return cli_say(status, said, err);

  // math_tables_init must succeed before place_camera, which effect_camera.h requires.
  if (!machine_init() || !texture_set_init() || !math_tables_init()) {
    host_say("out of memory\n");
    return 1;
  }
  texture_build_derived();

  std::vector<uint32_t> pixels(GRID_FRAME_W * GRID_FRAME_H, 0);
  std::vector<uint32_t*> rows(GRID_FRAME_H);
  // Row pointers index the one contiguous buffer, so rows[y] starts y * GRID_FRAME_W pixels in.
  for (uint32_t y = 0; y < GRID_FRAME_H; ++y) rows[y] = pixels.data() + y * GRID_FRAME_W;
  // Pitch is GRID_FRAME_W * 4 bytes, because each pixel is a uint32_t; the last field is the pixel
  // count.
  frame = FrameBuffer{pixels.data(), rows.data(),      GRID_FRAME_W,
                      GRID_FRAME_H,  GRID_FRAME_W * 4, GRID_FRAME_W * GRID_FRAME_H};

  PlacedCamera placed;
  // The camera is placed before any effect is initialised; each branch copies it into that
  // effect's view.
  place_camera(placed, o.eye, o.target, o.roll);
  bool ok = false;
  if (o.effect == "tunnel") {
    ok = tunnel_init();
    // The segment and brightness are set before the draw, which runs only when tunnel_init
    // succeeded.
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
    host_say("out of memory\n");
    return 1;
  }
  std::string error;
  // The stride passed is GRID_FRAME_W pixels, matching the rows set up above.
  if (!png_write(o.out, pixels.data(), GRID_FRAME_W, GRID_FRAME_H, GRID_FRAME_W, &error)) {
    host_say("%s\n", error.c_str());
    return 1;
  }
  // Reports current_segment as tunnel_draw left it, which need not be the --segment given.
  if (o.effect == "tunnel") std::printf("%s: segment %d\n", o.out.c_str(), tunnel.current_segment);
  return 0;
}
