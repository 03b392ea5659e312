// The blob's packed loops. The sign bits of a row of samples come four at a
// time from the packed move-mask, exactly the bit the plain loop shifts out
// of each float's pattern. The samples of a row come four at a time with the
// plain loop's operations per point in its order: the squared distances in
// doubles, each sum rounded to float, the table's reciprocal square root in
// integer lanes, then float products and sums ball by ball.
#include "scene/blob_sse2.h"

#include <emmintrin.h>

#include <cstring>

void blob_sign_bits_sse2(const float* f, uint32_t count, uint64_t* words, uint32_t word_count) {
  for (uint32_t w = 0; w < word_count; ++w) {
    // Each word built in a register, then stored once.
    const uint32_t begin = w * 64, end = count < begin + 64 ? count : begin + 64;
    uint64_t bits = 0;
    uint32_t i = begin;
    for (; i + 4 <= end; i += 4)
      bits |= uint64_t(static_cast<uint32_t>(_mm_movemask_ps(_mm_loadu_ps(f + i)))) << (i - begin);
    for (; i < end; ++i) {
      uint32_t pattern;
      std::memcpy(&pattern, &f[i], 4);
      bits |= uint64_t(pattern >> 31) << (i - begin);
    }
    words[w] = bits;
  }
}

namespace {

// fast_rsqrt of four floats: the same bits as the inline one of math3d.h.
inline __m128 rsqrt4(__m128 x, const uint32_t* table) {
  const __m128i b = _mm_castps_si128(x);
  const __m128i index = _mm_srli_epi32(_mm_and_si128(b, _mm_set1_epi32(0x00FFFFFF)), 11);
  const __m128i not_b = _mm_xor_si128(_mm_sub_epi32(b, _mm_set1_epi32(0x3F800000)), _mm_set1_epi32(-1));
  const __m128i e = _mm_and_si128(_mm_srai_epi32(not_b, 1), _mm_set1_epi32(0x7F800000));
  alignas(16) uint32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  const __m128i entries = _mm_setr_epi32(static_cast<int>(table[at[0]]), static_cast<int>(table[at[1]]),
                                         static_cast<int>(table[at[2]]), static_cast<int>(table[at[3]]));
  return _mm_castsi128_ps(_mm_and_si128(_mm_add_epi32(e, entries), _mm_set1_epi32(0x7FFFFFFF)));
}

}  // namespace

uint32_t blob_sample_row_sse2(float* f, uint32_t from, uint32_t to, const double* const* dxx, const double* dyy,
                              const double* dzz, const float* strength, uint32_t balls, float threshold,
                              const uint32_t* rsqrt_table) {
  auto four = [&](uint32_t i) {
    __m128 sum = _mm_set1_ps(-threshold);
    for (uint32_t b = 0; b < balls; ++b) {
      const __m128d yz = _mm_set1_pd(dyy[b]), z = _mm_set1_pd(dzz[b]);
      const __m128d lo = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(dxx[b] + i), yz), z);
      const __m128d hi = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(dxx[b] + i + 2), yz), z);
      const __m128 d2 = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(strength[b]), rsqrt4(d2, rsqrt_table)));
    }
    // -0.0 becomes +0.0: a zero of either sign counts as inside.
    sum = _mm_andnot_ps(_mm_cmpeq_ps(sum, _mm_setzero_ps()), sum);
    _mm_storeu_ps(f + i, sum);
  };
  if (to < from + 4) return from;
  uint32_t i = from;
  for (; i + 4 <= to; i += 4) four(i);
  // The last few again with the three before them: the same values.
  if (i < to) four(to - 4);
  return to;
}
