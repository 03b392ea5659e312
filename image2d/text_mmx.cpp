// Glyph rows with the original MMX instructions: eight intensities a
// register, spread to two pixels of four equal bytes each by unpacking the
// register with itself; the solid mode merges through a keep-mask built
// from the zero intensities, the additive mode adds with saturation.
#include "image2d/text_mmx.h"

#include <mmintrin.h>

#include <cstring>

namespace mmx {
namespace {

inline __m64 load8(const void* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store8(void* p, __m64 v) { std::memcpy(p, &v, 8); }

// The four registers of two pixels each that eight intensities make.
struct Spread {
  __m64 px[4];
  explicit Spread(__m64 v) {
    const __m64 lo = _mm_unpacklo_pi8(v, v), hi = _mm_unpackhi_pi8(v, v);
    px[0] = _mm_unpacklo_pi16(lo, lo);
    px[1] = _mm_unpackhi_pi16(lo, lo);
    px[2] = _mm_unpacklo_pi16(hi, hi);
    px[3] = _mm_unpackhi_pi16(hi, hi);
  }
};

}  // namespace

void text_row_solid(uint32_t* dst, const uint8_t* intensities) {
  const __m64 zero = _mm_setzero_si64();
  for (int half = 0; half < 2; ++half) {
    const Spread s(load8(intensities + 8 * half));
    for (int i = 0; i < 4; ++i) {
      uint32_t* p = dst + 8 * half + 2 * i;
      const __m64 keep = _mm_cmpeq_pi32(s.px[i], zero);
      store8(p, _mm_or_si64(_mm_and_si64(load8(p), keep), s.px[i]));
    }
  }
  _mm_empty();
}

void text_row_additive(uint32_t* dst, const uint8_t* intensities, uint8_t shift) {
  // No byte shift: shift 16-bit lanes and drop the bits that crossed over
  // from the neighbouring byte.
  const __m64 mask = _mm_set1_pi8(static_cast<char>(0xFF >> shift));
  const __m64 count = _mm_cvtsi32_si64(shift);
  for (int half = 0; half < 2; ++half) {
    const Spread s(_mm_and_si64(_mm_srl_pi16(load8(intensities + 8 * half), count), mask));
    for (int i = 0; i < 4; ++i) {
      uint32_t* p = dst + 8 * half + 2 * i;
      store8(p, _mm_adds_pu8(load8(p), s.px[i]));
    }
  }
  _mm_empty();
}

void fill_frame_sized(uint32_t* dest, uint32_t count, uint32_t value) {
  const __m64 v = _mm_set1_pi32(static_cast<int>(value));
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) store8(dest + i, v);
  for (; i < count; ++i) dest[i] = value;
  _mm_empty();
}

}  // namespace mmx
