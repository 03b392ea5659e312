// Packed fades and blits: four pixels per 128-bit step without a per-pixel
// branch. The even bytes of each pixel (blue, red) and the odd bytes (green,
// top) are split into two vectors of 16-bit lanes, multiplied there, and
// merged back.
//
// Exactness: for a byte v and a level L in 0..32,767, the unsigned high
// half of v * (2L) is (2 * v * L) >> 16 exactly (2L fits 16 bits), and the
// high half of G * (f << 8) is (G * f) >> 8 for the 8-bit green factor f.
#include "image2d/blit_sse2.h"

#include <emmintrin.h>

namespace {

// Multipliers for the fade: blue and red lanes by 2L, green lanes by
// (L >> 7) << 8, top lanes by 0.
struct FadeFactors {
  __m128i even;
  __m128i odd;
};

FadeFactors fade_factors(int32_t level) {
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

inline __m128i gather4(const uint32_t* srow, const int32_t* columns) {
  return _mm_set_epi32(static_cast<int>(srow[columns[3]]), static_cast<int>(srow[columns[2]]),
                       static_cast<int>(srow[columns[1]]), static_cast<int>(srow[columns[0]]));
}

}  // namespace

uint32_t blit_fade_sse2(uint32_t* p, uint32_t count, int32_t level, uint8_t lift) {
  const FadeFactors f = fade_factors(level);
  const __m128i add = _mm_set1_epi8(static_cast<char>(lift));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_adds_epu8(fade4(load4(p + i), f), add);
    const __m128i b = _mm_adds_epu8(fade4(load4(p + i + 4), f), add);
    store4(p + i, a);
    store4(p + i + 4, b);
  }
  return i;
}

uint32_t blit_add_faded_sse2(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level) {
  const FadeFactors f = fade_factors(level);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_adds_epu8(load4(dst + i), fade4(load4(src + i), f));
    const __m128i b = _mm_adds_epu8(load4(dst + i + 4), fade4(load4(src + i + 4), f));
    store4(dst + i, a);
    store4(dst + i + 4, b);
  }
  return i;
}

int32_t blit_scale_samples_sse2(uint32_t* out, const uint32_t* srow, const int32_t* columns, int32_t n,
                                int32_t level) {
  const __m128i factor = fade_factors(level).even;  // all four bytes with 2L
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) store4(out + i, scale4(gather4(srow, columns + i), factor, factor));
  return i;
}

int32_t blit_add_samples_sse2(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n,
                              int32_t level) {
  const __m128i factor = fade_factors(level).even;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    store4(dst + i, _mm_adds_epu8(load4(dst + i), scale4(gather4(srow, columns + i), factor, factor)));
  return i;
}

int32_t blit_add_row_sse2(uint32_t* dst, const uint32_t* add, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) store4(dst + i, _mm_adds_epu8(load4(dst + i), load4(add + i)));
  return i;
}
