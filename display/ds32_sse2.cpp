// Packed rows of the 32-bit converters: the alpha byte is masked off as a
// 128-bit lane operation, no per-pixel branch.
#include "display/ds32_sse2.h"

#include <emmintrin.h>

// Clears the top byte of each pixel, four pixels a step. It returns how many it did: width rounded
// down to a multiple of four (width 10 gives 8), and the caller converts the rest. Loads and
// stores are unaligned, so neither row needs 16-byte alignment.
uint32_t ds32_convert_row_sse2(const uint32_t* src, uint32_t* dst, uint32_t width) {
  const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_and_si128(v, mask));
  }
  return x;
}

// Same masking, but each pixel is written twice side by side into both d0 and d1, so each of them
// needs room for 2 × width pixels.
uint32_t ds32_convert_row_doubled_sse2(const uint32_t* src, uint32_t* d0, uint32_t* d1, uint32_t width) {
  const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), mask);
    // Interleaving v with itself doubles each pixel: lo is p0 p0 p1 p1 and hi is p2 p2 p3 p3.
    __m128i lo = _mm_unpacklo_epi32(v, v);
    __m128i hi = _mm_unpackhi_epi32(v, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 2 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 2 * x + 4), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 2 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 2 * x + 4), hi);
  }
  return x;
}
