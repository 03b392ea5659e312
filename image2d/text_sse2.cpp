// Packed glyph rows, 16 pixels at a time with no per-pixel branch: the solid
// mode merges through a keep-mask built from the zero intensities, the
// additive mode adds with per-byte saturation.
#include "image2d/text_sse2.h"

#include <emmintrin.h>

namespace {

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

}  // namespace

void text_rows_sse2(uint32_t* const* rows, int64_t x, const uint8_t* intensities, int64_t stride, int64_t count,
                    bool solid, uint32_t shift) {
  if (solid) {
    for (int64_t r = 0; r < count; ++r) row_solid(rows[r] + x, intensities + r * stride);
    return;
  }
  const __m128i count_shift = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i mask = _mm_set1_epi8(static_cast<char>(0xFFu >> shift));
  for (int64_t r = 0; r < count; ++r) row_additive(rows[r] + x, intensities + r * stride, count_shift, mask);
}

uint32_t fill_sse2(uint32_t* dest, uint32_t count, uint32_t value) {
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i + 4), v);
  }
  return i;
}
