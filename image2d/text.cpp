// Text renderer and frame-sized fills. Glyph rows are drawn 16 pixels at a
// time with packed byte arithmetic and no per-pixel branch: the solid mode
// merges through a keep-mask built from the zero intensities, the additive
// mode adds with per-byte saturation. A cell that reaches outside the frame
// is drawn through a 16-pixel scratch row, so clipped and unclipped cells
// share the same pixel arithmetic.
#include "image2d/text.h"

#include <emmintrin.h>

#include "display/ds32.h"
#include "image2d/font_data.h"
#if SHOW_MMX
#include "image2d/text_mmx.h"
#include "platform/platform.h"
#endif

namespace {

enum class Mode : uint8_t { Solid, Additive };

struct Pen {
  int32_t x = 0;
  int32_t y = 0;
  uint8_t shift = 1;
  uint8_t mask = 0x7F;  // 0xFF >> shift: what survives a byte-wise shift of 16-bit lanes
  Mode mode = Mode::Solid;
};
Pen pen;

// One glyph row of 16 intensities applied to 16 pixels.
inline void row_solid(uint32_t* dst, const uint8_t* intensities) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(intensities));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, v);
  const __m128i hi = _mm_unpackhi_epi8(v, v);
  const __m128i grey[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo),
                           _mm_unpacklo_epi16(hi, hi), _mm_unpackhi_epi16(hi, hi)};
  for (int i = 0; i < 4; ++i) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * i);
    const __m128i keep = _mm_cmpeq_epi32(grey[i], zero);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), keep), grey[i]));
  }
}

inline void row_additive(uint32_t* dst, const uint8_t* intensities, __m128i shift, __m128i mask) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(intensities));
  // No byte shift in SSE2: shift 16-bit lanes and drop the bits that crossed
  // over from the neighbouring byte.
  v = _mm_and_si128(_mm_srl_epi16(v, shift), mask);
  const __m128i lo = _mm_unpacklo_epi8(v, v);
  const __m128i hi = _mm_unpackhi_epi8(v, v);
  const __m128i add[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo),
                          _mm_unpacklo_epi16(hi, hi), _mm_unpackhi_epi16(hi, hi)};
  for (int i = 0; i < 4; ++i) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + 4 * i);
    _mm_storeu_si128(p, _mm_adds_epu8(_mm_loadu_si128(p), add[i]));
  }
}

inline void draw_row(uint32_t* dst, const uint8_t* intensities) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) {
    if (pen.mode == Mode::Solid) return mmx::text_row_solid(dst, intensities);
    return mmx::text_row_additive(dst, intensities, pen.shift);
  }
#endif
  if (pen.mode == Mode::Solid) {
    row_solid(dst, intensities);
  } else {
    row_additive(dst, intensities, _mm_cvtsi32_si128(pen.shift), _mm_set1_epi8(static_cast<char>(pen.mask)));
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
    for (int64_t r = 0; r < GH; ++r) draw_row(frame.row_table[y + r] + x, strip + r * stride);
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
    draw_row(scratch, strip + r * stride);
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
  pen.mask = static_cast<uint8_t>(0xFFu >> pen.shift);
}

void text_mode_solid() { pen.mode = Mode::Solid; }
void text_mode_additive() { pen.mode = Mode::Additive; }

void text_move_to(int32_t x, int32_t y) {
  pen.x = x;
  pen.y = y;
}

void text_print(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    const uint32_t code = static_cast<unsigned char>(*p);
    if (code == 0x0A) {
      text_move_to(0, step(pen.y, TEXT_LINE_ADVANCE * static_cast<int32_t>(font_in_use.scale)));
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
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i + 4), v);
  }
  for (; i < count; ++i) dest[i] = value;
}
