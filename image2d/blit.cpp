// Fades, blends and image transfer. The per-pixel loops work on four pixels
// per 128-bit step without a per-pixel branch: the even bytes of each pixel
// (blue, red) and the odd bytes (green, top) are split into two vectors of
// 16-bit lanes, multiplied there, and merged back.
//
// Exactness: for a byte v and a level L in 0..32,767, the unsigned high
// half of v * (2L) is (2 * v * L) >> 16 exactly (2L fits 16 bits), and the
// high half of G * (f << 8) is (G * f) >> 8 for the 8-bit green factor f.
#include "image2d/blit.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "display/ds32.h"
#if SHOW_MMX
#include "image2d/blit_mmx.h"
#include "platform/platform.h"
#endif

namespace {

int32_t clamp_level(int32_t level) { return level < 0 ? 0 : level > 32767 ? 32767 : level; }

// Multipliers for the fade: blue and red lanes by 2L, green lanes by
// (L >> 7) << 8, top lanes by 0.
struct FadeFactors {
  __m128i even;
  __m128i odd;
};

FadeFactors fade_factors(int32_t level) {
  level = clamp_level(level);
  return {_mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(2 * level))),
          _mm_set1_epi32((level >> 7) << 8)};
}

inline __m128i scale4(__m128i p, __m128i even_factor, __m128i odd_factor) {
  const __m128i even = _mm_mulhi_epu16(_mm_and_si128(p, _mm_set1_epi16(0x00FF)), even_factor);
  const __m128i odd = _mm_mulhi_epu16(_mm_srli_epi16(p, 8), odd_factor);
  return _mm_or_si128(even, _mm_slli_epi16(odd, 8));
}

inline __m128i fade4(__m128i p, const FadeFactors& f) { return scale4(p, f.even, f.odd); }

inline __m128i load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load1(const uint32_t* p) { return _mm_cvtsi32_si128(static_cast<int>(*p)); }
inline void store1(uint32_t* p, __m128i v) { *p = static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

// The frame faded in place, then `lift` added to every byte.
void fade_frame(int32_t level, uint8_t lift) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::fade_frame(clamp_level(level), lift);
#endif
  const FadeFactors f = fade_factors(level);
  const __m128i add = _mm_set1_epi8(static_cast<char>(lift));
  uint32_t* p = frame.pixels;
  const uint32_t count = frame.pixel_count;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_adds_epu8(fade4(load4(p + i), f), add);
    const __m128i b = _mm_adds_epu8(fade4(load4(p + i + 4), f), add);
    store4(p + i, a);
    store4(p + i + 4, b);
  }
  for (; i < count; ++i) store1(p + i, _mm_adds_epu8(fade4(load1(p + i), f), add));
}

int32_t low16(uint32_t corner) { return static_cast<int16_t>(corner & 0xFFFF); }
int32_t high16(uint32_t corner) { return static_cast<int16_t>(corner >> 16); }

// Source index of a 16.16 position (integer part, arithmetic shift).
inline int32_t whole(uint32_t position) { return static_cast<int32_t>(position) >> 16; }

// Columns of the destination handled per pass of blit_scaled_add.
constexpr int32_t BLIT_CHUNK = 512;

inline __m128i gather4(const uint32_t* srow, const int32_t* columns) {
  return _mm_set_epi32(static_cast<int>(srow[columns[3]]), static_cast<int>(srow[columns[2]]),
                       static_cast<int>(srow[columns[1]]), static_cast<int>(srow[columns[0]]));
}

// out[i] = srow[columns[i]] with all four bytes scaled.
void scale_samples(uint32_t* out, const uint32_t* srow, const int32_t* columns, int32_t n,
                   __m128i factor) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::scale_samples(out, srow, columns, n, (_mm_cvtsi128_si32(factor) & 0xFFFF) / 2);
#endif
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) store4(out + i, scale4(gather4(srow, columns + i), factor, factor));
  for (; i < n; ++i) store1(out + i, scale4(load1(srow + columns[i]), factor, factor));
}

// dst[i] += out[i] of scale_samples, saturating, in one pass.
void add_samples(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n,
                 __m128i factor) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::add_samples(dst, srow, columns, n, (_mm_cvtsi128_si32(factor) & 0xFFFF) / 2);
#endif
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    store4(dst + i, _mm_adds_epu8(load4(dst + i), scale4(gather4(srow, columns + i), factor, factor)));
  for (; i < n; ++i)
    store1(dst + i, _mm_adds_epu8(load1(dst + i), scale4(load1(srow + columns[i]), factor, factor)));
}

void add_row(uint32_t* dst, const uint32_t* add, int32_t n) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::add_row(dst, add, n);
#endif
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) store4(dst + i, _mm_adds_epu8(load4(dst + i), load4(add + i)));
  for (; i < n; ++i) store1(dst + i, _mm_adds_epu8(load1(dst + i), load1(add + i)));
}

}  // namespace

void frame_fade(int32_t level) { fade_frame(level, 0); }

void frame_fade_white(int32_t level) {
  fade_frame(level, static_cast<uint8_t>(255 - (clamp_level(level) >> 7)));
}

void image_add_faded(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::image_add_faded(src, dst, count, clamp_level(level));
#endif
  const FadeFactors f = fade_factors(level);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_adds_epu8(load4(dst + i), fade4(load4(src + i), f));
    const __m128i b = _mm_adds_epu8(load4(dst + i + 4), fade4(load4(src + i + 4), f));
    store4(dst + i, a);
    store4(dst + i + 4, b);
  }
  for (; i < count; ++i) store1(dst + i, _mm_adds_epu8(load1(dst + i), fade4(load1(src + i), f)));
}

void blit_scaled_add(int32_t level, uint32_t dst_tl, uint32_t dst_br, uint32_t src_tl,
                     uint32_t src_br, const uint32_t* src, uint32_t src_width) {
  int32_t x0 = low16(dst_tl);
  int32_t y0 = high16(dst_tl);
  int32_t x1 = low16(dst_br);
  int32_t y1 = high16(dst_br);
  const int32_t width = x1 - x0;
  const int32_t height = y1 - y0;
  // An empty or inverted rectangle would divide by zero below, or draw
  // nothing after clipping anyway.
  if (width <= 0 || height <= 0 || frame.pixels == nullptr) return;
  // Steps in 16.16; the products need 33 bits before the division, the
  // quotient is kept as the 32-bit step.
  const uint32_t du = static_cast<uint32_t>(int64_t(low16(src_br) - low16(src_tl)) * 65536 / width);
  const uint32_t dv = static_cast<uint32_t>(int64_t(high16(src_br) - high16(src_tl)) * 65536 / height);
  // Positions wrap like the 32-bit registers they model; the integer part
  // and the 16-bit fraction carry into each other exactly.
  uint32_t u = static_cast<uint32_t>(low16(src_tl)) << 16;
  uint32_t v = static_cast<uint32_t>(high16(src_tl)) << 16;
  if (y0 < 0) {
    v += static_cast<uint32_t>(-y0) * dv;
    y0 = 0;
  }
  if (x0 < 0) {
    u += static_cast<uint32_t>(-x0) * du;
    x0 = 0;
  }
  if (y1 > static_cast<int32_t>(frame.height)) y1 = static_cast<int32_t>(frame.height);
  if (x1 > static_cast<int32_t>(frame.width)) x1 = static_cast<int32_t>(frame.width);
  if (y1 <= y0 || x1 <= x0) return;

  // Every destination row walks the same source columns: they are stepped
  // once per chunk of the row. A blit that enlarges vertically shows each
  // source row several times: such a row is scaled once and then added to
  // each destination row that shows it. Same pixels as stepping per pixel.
  const __m128i factor = fade_factors(level).even;  // all four bytes with 2L
  const bool rows_repeat = static_cast<int32_t>(dv) > -65536 && static_cast<int32_t>(dv) < 65536;
  int32_t columns[BLIT_CHUNK];
  alignas(16) uint32_t scaled[BLIT_CHUNK];
  for (int32_t cx = x0; cx < x1; cx += BLIT_CHUNK) {
    const int32_t n = x1 - cx < BLIT_CHUNK ? x1 - cx : BLIT_CHUNK;
    uint32_t s = u + static_cast<uint32_t>(cx - x0) * du;
    for (int32_t i = 0; i < n; ++i, s += du) columns[i] = whole(s);
    const uint32_t* scaled_row = nullptr;
    uint32_t t = v;
    for (int32_t y = y0; y < y1; ++y, t += dv) {
      const uint32_t* srow = src + std::ptrdiff_t(whole(t)) * std::ptrdiff_t(src_width);
      if (!rows_repeat) {
        add_samples(frame.row_table[y] + cx, srow, columns, n, factor);
        continue;
      }
      if (srow != scaled_row) {
        scale_samples(scaled, srow, columns, n, factor);
        scaled_row = srow;
      }
      add_row(frame.row_table[y] + cx, scaled, n);
    }
  }
}

void texture_to_frame(const uint32_t* tex) { texture_to_frame_sized(tex, 256); }

void texture_to_frame_sized(const uint32_t* tex, uint32_t size) {
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint32_t* trow = tex + (y % size) * size;
    uint32_t* row = frame.row_table[y];
    for (uint32_t x = 0; x < frame.width; x += size) {
      const uint32_t n = frame.width - x < size ? frame.width - x : size;
      std::memcpy(row + x, trow, n * sizeof(uint32_t));
    }
  }
}
