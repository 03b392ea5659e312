// The single entry and exit path of the show: every way out (end, Escape, a
// failed start) releases in one fixed order and prints the closing line.
#include "driver/demo.h"

#include <cfenv>

#include "display/ds32.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/platform.h"
#include "image2d/texture.h"
#include "music/music.h"
#include "raycast/floor_plane.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"
#include "render/render.h"
#include "scene/blob.h"
#include "scene/math3d.h"
#include "scene/scene_load.h"

uint32_t* logo_image = nullptr;
Scene show_scene{};

namespace {
// Line feed before carriage return, as the original prints it.
const char CLOSING_TEXT[] = "Thank you for watching another ZOT production (party ver.).\n\r$";

constexpr uint32_t LOGO_RAW_BYTES = 800 + 320 * 75;

}  // namespace

void demo_print_closing_line() { console_print(CLOSING_TEXT); }

bool escape_pressed() { return port_in8(0x60) == 1; }

namespace {

// The palette logo in direct colour: the record is read in place at fixed
// positions (palette 32 bytes into the data, indices 800 bytes in); the
// header is not consulted.
bool logo_convert() {
  const char* name = record_name_field("kestrina.raw");
  if (name == nullptr || record_size(name) < LOGO_RAW_BYTES) {
    last_error = ERR_FILE_OPEN;
    return false;
  }
  const uint8_t* data = record_data(name);
  const uint8_t* palette = data + 32;
  const uint8_t* index = data + 800;
  for (uint32_t i = 0; i < 320 * 75; ++i) {
    const uint8_t* c = palette + 3u * index[i];
    logo_image[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
  }
  return true;
}

}  // namespace

bool demo_init() {
  std::fesetround(FE_TONEAREST);
  if (!texture_set_init()) return false;
  if (!math_tables_init()) return false;
  if (!ds32_init()) return false;
  if (!ds32_set_mode(320, 240, 0)) return false;
  if (!blob_init()) return false;
  // Before the scene load: the cameras take their scale from its width.
  if (!render_init(320, 240)) return false;
  materials_bind_textures();
  texture_build_derived();
  if (!tunnel_init() || !sphere_room_init() || !floor_plane_init()) return false;
  logo_image = static_cast<uint32_t*>(mem_alloc_zeroed(LOGO_IMAGE_BYTES));
  if (logo_image == nullptr) return false;
  return logo_convert();
}

void demo_shutdown() {
  mem_release(logo_image);
  floor_plane_release();
  sphere_room_release();
  tunnel_release();
  texture_set_release();
  render_release();
  blob_release();
  ds32_shutdown();
  math_tables_release();
}

void demo_main() {
  file_source = FILE_SOURCE_RECORDS;
  if (demo_init()) {
    const char* module = record_name_field("minds.xm");
    if (module != nullptr && music_start(module)) {
      const char* scene = record_name_field("1.3ds");
      if (scene != nullptr && scene_load(scene, show_scene)) demo_script();
      music_stop();
    }
  }
  demo_shutdown();
  console_print(CLOSING_TEXT);
  ds32_report_error();
  vesa_report_error();
  extender_exit();
}
