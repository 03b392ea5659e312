// The single entry and exit path of the show: every way out (end, Escape, a
// failed start) releases in one fixed order and prints the closing line.
#include "driver/demo.h"

#include <cfenv>

#include "display/ds32.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "platform/platform.h"
#include "image2d/font_data.h"
#include "image2d/text.h"
#include "image2d/texture.h"
#include "raycast/grid.h"
#include "music/music.h"
#include "raycast/floor_plane.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"
#include "render/render.h"
#include "scene/blob.h"
#include "scene/math3d.h"
#include "scene/scene_load.h"

uint32_t* logo_image = nullptr;
uint8_t* mask_scaled = nullptr;
uint8_t* font_scaled = nullptr;
uint32_t* noise_scaled = nullptr;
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

// Each pixel of a w x h image of `Px` becomes an n x n block: the 1x
// pictures the show has no finer source for.
template <typename Px>
void enlarge(const Px* src, uint32_t w, uint32_t h, uint32_t n, Px* dst) {
  for (uint32_t y = 0; y < h * n; ++y)
    for (uint32_t x = 0; x < w * n; ++x) dst[y * w * n + x] = src[(y / n) * w + x / n];
}

constexpr uint32_t MASK_W = 320, MASK_H = 150;

// The record `base` made at scale n ("kestrina.raw" at 2: "kestrina-2x.raw")
// when it is there and holds at least `bytes`; otherwise null.
const uint8_t* scaled_record(const char* base, uint32_t n, uint32_t bytes) {
  char name[32];
  uint32_t i = 0;
  for (; base[i] != '.' && base[i] != 0 && i < 20; ++i) name[i] = base[i];
  const char* ext = base + i;
  name[i++] = '-';
  name[i++] = static_cast<char>('0' + n);
  name[i++] = 'x';
  for (; *ext != 0 && i < 31; ++ext) name[i++] = *ext;
  name[i] = 0;
  const char* field = record_name_field(name);
  return field != nullptr && record_size(field) >= bytes ? record_data(field) : nullptr;
}

// The scale-n logo, mask and font: drawn at n x by the same generators as
// the 1x records (paint_logo, paint_mask, fontgen --scale n); a record that
// is missing falls back to the 1x picture enlarged with sharp pixels.
bool scaled_pictures(uint32_t n) {
  const uint8_t* logo = scaled_record("kestrina.raw", n, 800 + 320 * 75 * n * n);
  if (logo != nullptr) {
    const uint8_t* palette = logo + 32;
    const uint8_t* index = logo + 800;
    for (uint32_t i = 0; i < 320 * 75 * n * n; ++i) {
      const uint8_t* c = palette + 3u * index[i];
      logo_image[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
    }
  } else {
    const uint32_t logo_px = 320 * 80;
    uint32_t* logo1 = static_cast<uint32_t*>(mem_alloc(logo_px * 4));
    if (logo1 == nullptr) return false;
    for (uint32_t i = 0; i < logo_px; ++i) logo1[i] = logo_image[i];
    enlarge(logo1, 320, 80, n, logo_image);
    mem_release(logo1);
  }

  mask_scaled = static_cast<uint8_t*>(mem_alloc_zeroed(MASK_W * MASK_H * n * n));
  if (mask_scaled == nullptr) return false;
  const char* name = record_name_field("logo2.raw");
  if (const uint8_t* mask = scaled_record("logo2.raw", n, MASK_W * MASK_H * n * n)) {
    for (uint32_t i = 0; i < MASK_W * MASK_H * n * n; ++i) mask_scaled[i] = mask[i];
  } else if (name != nullptr && record_size(name) >= MASK_W * MASK_H) {
    enlarge(record_data(name), MASK_W, MASK_H, n, mask_scaled);
  }

  const uint32_t cell = FONT_GLYPH_SIZE * n * n;
  font_scaled = static_cast<uint8_t*>(mem_alloc(FONT_CELLS * cell));
  if (font_scaled == nullptr) return false;
  if (const uint8_t* font = scaled_record("font.raw", n, FONT_CELLS * cell)) {
    for (uint32_t i = 0; i < FONT_CELLS * cell; ++i) font_scaled[i] = font[i];
  } else {
    for (uint32_t c = 0; c < FONT_CELLS; ++c)
      enlarge(text_font.glyphs[c], FONT_GLYPH_WIDTH, FONT_GLYPH_HEIGHT, n, font_scaled + c * cell);
  }
  text_set_font(font_scaled, n);

  noise_scaled = static_cast<uint32_t*>(mem_alloc_zeroed(TEX_PIXELS * n * n * 4));
  return noise_scaled != nullptr;
}

}  // namespace

bool demo_init() {
  std::fesetround(FE_TONEAREST);
  if (!texture_set_init()) return false;
  if (!math_tables_init()) return false;
  if (!ds32_init()) return false;
  const uint32_t n = frame_scale < 1 ? 1 : frame_scale > FRAME_MAX_SCALE ? FRAME_MAX_SCALE : frame_scale;
  frame_scale = n;
  if (frame_base_width != FRAME_WIDE_WIDTH) frame_base_width = FRAME_BASE_WIDTH;
  const uint32_t w = frame_base_width * n, h = FRAME_BASE_HEIGHT * n;
  if (!ds32_set_mode(w, h, 0)) return false;
  if (!blob_init(n)) return false;
  // Before the scene load: the cameras take their scale from its 4:3 part.
  if (!render_init(int32_t(w), int32_t(h))) return false;
  materials_bind_textures();
  texture_build_derived();
  grid_set_scale(n, frame_base_width);
  text_set_left_edge(int32_t(frame_margin()));
  if (!tunnel_init() || !sphere_room_init() || !floor_plane_init()) return false;
  logo_image = static_cast<uint32_t*>(mem_alloc_zeroed(LOGO_IMAGE_BYTES * n * n));
  if (logo_image == nullptr) return false;
  if (!logo_convert()) return false;
  return n == 1 || scaled_pictures(n);
}

void demo_shutdown() {
  text_set_font(nullptr, 1);
  text_set_left_edge(0);
  mem_release(noise_scaled);
  mem_release(font_scaled);
  mem_release(mask_scaled);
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
