// Fades, blends and image transfer with the original MMX instructions, two
// pixels per 64-bit register: the even bytes of each pixel (blue, red) and
// the odd bytes (green, top) in two registers of 16-bit lanes, multiplied
// there, merged back.
//
// Exactness without an unsigned high multiply: for a byte v and a factor
// F below 2^15, the signed high half of (v << 7) * F is floor(v * F / 2^9)
// (the product is non-negative and below 2^31), and a further shift by 6
// gives floor(v * F / 2^15). With F = L (the level) that is (2 v L) >> 16,
// the blue and red bytes' fade; with F = g << 7 (g = L >> 7, the green
// factor) it is (v * g) >> 8, the green byte's.
#include "image2d/blit_mmx.h"

#include <mmintrin.h>

#include "display/ds32.h"

namespace mmx {
namespace {

struct Factors {
  __m64 even, odd;  // per 16-bit lane: L for blue and red, (L >> 7) << 7 for green, 0 for the top byte
};

Factors fade_factors(int32_t level) {
  const short even = static_cast<short>(level);
  const short green = static_cast<short>((level >> 7) << 7);
  return {_mm_set1_pi16(even), _mm_set_pi16(0, green, 0, green)};
}

// All four bytes by L (blit_scaled_add).
Factors all_factors(int32_t level) {
  const __m64 l = _mm_set1_pi16(static_cast<short>(level));
  return {l, l};
}

inline __m64 scale2(__m64 p, const Factors& f) {
  const __m64 low_bytes = _mm_set1_pi16(0x00FF);
  const __m64 even = _mm_srli_pi16(_mm_mulhi_pi16(_mm_slli_pi16(_mm_and_si64(p, low_bytes), 7), f.even), 6);
  const __m64 odd = _mm_srli_pi16(_mm_mulhi_pi16(_mm_slli_pi16(_mm_srli_pi16(p, 8), 7), f.odd), 6);
  return _mm_or_si64(even, _mm_slli_pi16(odd, 8));
}

inline __m64 load2(const uint32_t* p) { return _mm_set_pi32(static_cast<int>(p[1]), static_cast<int>(p[0])); }
inline void store2(uint32_t* p, __m64 v) {
  p[0] = static_cast<uint32_t>(_mm_cvtsi64_si32(v));
  p[1] = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(v, 32)));
}
inline __m64 load1(const uint32_t* p) { return _mm_cvtsi32_si64(static_cast<int>(*p)); }
inline void store1(uint32_t* p, __m64 v) { *p = static_cast<uint32_t>(_mm_cvtsi64_si32(v)); }

}  // namespace

void fade_frame(int32_t level, uint8_t lift) {
  const Factors f = fade_factors(level);
  const __m64 add = _mm_set1_pi8(static_cast<char>(lift));
  uint32_t* p = frame.pixels;
  const uint32_t count = frame.pixel_count;
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) store2(p + i, _mm_adds_pu8(scale2(load2(p + i), f), add));
  for (; i < count; ++i) store1(p + i, _mm_adds_pu8(scale2(load1(p + i), f), add));
  _mm_empty();
}

void image_add_faded(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level) {
  const Factors f = fade_factors(level);
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) store2(dst + i, _mm_adds_pu8(load2(dst + i), scale2(load2(src + i), f)));
  for (; i < count; ++i) store1(dst + i, _mm_adds_pu8(load1(dst + i), scale2(load1(src + i), f)));
  _mm_empty();
}

namespace {

// dst[i] = srow[columns[i]] scaled, or (Add) dst[i] plus that, saturating.
template <bool Add>
void samples(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level) {
  const Factors f = all_factors(level);
  const auto put = [&](uint32_t* p, __m64 scaled, bool two) {
    if (Add) scaled = _mm_adds_pu8(two ? load2(p) : load1(p), scaled);
    two ? store2(p, scaled) : store1(p, scaled);
  };
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint32_t pair[2] = {srow[columns[i]], srow[columns[i + 1]]};
    put(dst + i, scale2(load2(pair), f), true);
  }
  for (; i < n; ++i) put(dst + i, scale2(load1(srow + columns[i]), f), false);
  _mm_empty();
}

}  // namespace

void scale_samples(uint32_t* out, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level) {
  samples<false>(out, srow, columns, n, level);
}

void add_samples(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level) {
  samples<true>(dst, srow, columns, n, level);
}

void add_row(uint32_t* dst, const uint32_t* add, int32_t n) {
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) store2(dst + i, _mm_adds_pu8(load2(dst + i), load2(add + i)));
  for (; i < n; ++i) store1(dst + i, _mm_adds_pu8(load1(dst + i), load1(add + i)));
  _mm_empty();
}

}  // namespace mmx
