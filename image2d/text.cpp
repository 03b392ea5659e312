// Text renderer and frame-sized fills. Glyph rows are drawn 16 pixels at a
// time (packed in image2d/text_sse2.cpp where the build has it). A cell that
// reaches outside the frame is drawn through a 16-pixel scratch row, so
// clipped and unclipped cells share the same pixel arithmetic.
#include "image2d/text.h"

#include "display/ds32.h"
#include "display/pixel.h"
#include "driver/packed.h"
#include "image2d/font_data.h"
#include "image2d/text_sse2.h"
#if SHOW_MMX
#include "image2d/text_mmx.h"
#include "platform/platform.h"
#endif

namespace {

enum class Mode : uint8_t { Solid, Additive };

struct Pen {
  int32_t x = 0;
  int32_t y = 0;
  int32_t left = 0;  // where a line feed puts x
  uint8_t shift = 1;
  Mode mode = Mode::Solid;
};
Pen pen;

// Glyph rows of 16 intensities (`stride` bytes apart) applied to 16 pixels
// from column x of rows[0 .. count): solid, a non-zero intensity puts its
// grey in all four bytes; additive, the shifted intensity is added to every
// byte with saturation.
void draw_rows(uint32_t* const* rows, int64_t x, const uint8_t* intensities, int64_t stride, int64_t count) {
  const bool solid = pen.mode == Mode::Solid;
#if SHOW_MMX
  if (platform_cpu_has_mmx()) {
    for (int64_t r = 0; r < count; ++r) {
      if (solid)
        mmx::text_row_solid(rows[r] + x, intensities + r * stride);
      else
        mmx::text_row_additive(rows[r] + x, intensities + r * stride, pen.shift);
    }
    return;
  }
#endif
  if constexpr (CORE_PACKED) {
    text_rows_sse2(rows, x, intensities, stride, count, solid, pen.shift);
    return;
  }
  for (int64_t r = 0; r < count; ++r) {
    uint32_t* dst = rows[r] + x;
    const uint8_t* in = intensities + r * stride;
    for (uint32_t i = 0; i < FONT_GLYPH_WIDTH; ++i) {
      if (!solid)
        dst[i] = pixel_add_saturated(dst[i], pixel_grey(in[i] >> pen.shift));
      else if (in[i] != 0)
        dst[i] = pixel_grey(in[i]);
    }
  }
}

// The font in use: the committed 1x table, or cells `scale` times as large.
struct FontInUse {
  const uint8_t* glyphs = nullptr;  // null: text_font
  uint32_t scale = 1;
};
FontInUse font_in_use;

// Draws 16 columns of a cell (rows of `stride` intensities, `rows` of them)
// with their top-left corner at (x, y).
void draw_strip(int64_t x, int64_t y, const uint8_t* strip, int64_t stride, int64_t rows) {
  const int64_t w = frame.width;
  const int64_t h = frame.height;
  constexpr int64_t GW = FONT_GLYPH_WIDTH;
  const int64_t GH = rows;
  if (x >= 0 && y >= 0 && x + GW <= w && y + GH <= h) {
    draw_rows(frame.row_table + y, x, strip, stride, GH);
    return;
  }
  const int64_t c0 = x < 0 ? -x : 0;
  const int64_t c1 = x + GW > w ? w - x : GW;
  const int64_t r0 = y < 0 ? -y : 0;
  const int64_t r1 = y + GH > h ? h - y : GH;
  if (c0 >= c1 || r0 >= r1) return;
  uint32_t scratch[FONT_GLYPH_WIDTH];
  for (int64_t r = r0; r < r1; ++r) {
    uint32_t* row = frame.row_table[y + r];
    for (int64_t c = 0; c < GW; ++c) scratch[c] = c >= c0 && c < c1 ? row[x + c] : 0;
    uint32_t* const one[1] = {scratch};
    draw_rows(one, 0, strip + r * stride, stride, 1);
    for (int64_t c = c0; c < c1; ++c) row[x + c] = scratch[c];
  }
}

// Draws the cell of `code` with its top-left corner at the pen, 16 columns
// at a time.
void draw_glyph(uint32_t code) {
  if (code <= FONT_FIRST_CODE || code > FONT_LAST_CODE || frame.pixels == nullptr) return;
  const uint32_t s = font_in_use.scale;
  const int64_t gw = int64_t{FONT_GLYPH_WIDTH} * s, gh = int64_t{FONT_GLYPH_HEIGHT} * s;
  const uint8_t* cell = font_in_use.glyphs == nullptr
                            ? text_font.glyphs[code - FONT_FIRST_CODE]
                            : font_in_use.glyphs + (code - FONT_FIRST_CODE) * gw * gh;
  for (int64_t ox = 0; ox < gw; ox += FONT_GLYPH_WIDTH)
    draw_strip(int64_t{pen.x} + ox, pen.y, cell + ox, gw, gh);
}

// Pen steps wrap instead of overflowing.
int32_t step(int32_t value, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

}  // namespace

void text_set_shift(uint32_t shift) {
  pen.shift = static_cast<uint8_t>(shift > 8 ? 8 : shift);
}

void text_mode_solid() { pen.mode = Mode::Solid; }
void text_mode_additive() { pen.mode = Mode::Additive; }

void text_set_left_edge(int32_t x) { pen.left = x; }

void text_move_to(int32_t x, int32_t y) {
  pen.x = x;
  pen.y = y;
}

void text_print(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    const uint32_t code = static_cast<unsigned char>(*p);
    if (code == 0x0A) {
      text_move_to(pen.left, step(pen.y, TEXT_LINE_ADVANCE * static_cast<int32_t>(font_in_use.scale)));
      continue;
    }
    draw_glyph(code);
    pen.x = step(pen.x, TEXT_ADVANCE * static_cast<int32_t>(font_in_use.scale));
  }
}

void text_set_font(const uint8_t* glyphs, uint32_t scale) {
  font_in_use = glyphs == nullptr || scale < 1 ? FontInUse{} : FontInUse{glyphs, scale};
}

int32_t text_pen_x() { return pen.x; }
int32_t text_pen_y() { return pen.y; }

void frame_clear(uint32_t color) { fill_frame_sized(frame.pixels, color); }

void fill_frame_sized(uint32_t* dest, uint32_t value) {
  const uint32_t count = frame.pixel_count;
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::fill_frame_sized(dest, count, value);
#endif
  uint32_t i = 0;
  if constexpr (CORE_PACKED) i = fill_sse2(dest, count, value);
  for (; i < count; ++i) dest[i] = value;
}
