/*
 * Mixes one span of a voice into float left and right buffers. It reads 8-bit or 16-bit samples
 * from sample memory, using a position with 10 fraction bits and interpolating linearly between
 * neighbours. gf1_mix_span runs the packed path, which does four output samples per SSE2 step with
 * each integer load made lane by lane, then finishes the remainder with the scalar sample_at.
 * gf1_mix_span_reference runs the scalar loop alone. Both add to the buffers rather than overwrite
 * them, so several spans sum into the same output.
 */
#include "host/gf1_mix.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Turns the position's low 10 bits into the 0..1 interpolation weight: a fraction of 512 gives
// 0.5.
constexpr float FRACTION_UNIT = 1.0f / 1024.0f;

// Byte offset of sample index i: 8-bit data is addressed directly (20 bits);
// 16-bit data within a 256 KiB bank, bits 18-19 the bank, bits 0-16 the sample.
inline uint32_t offset8(uint32_t i) { return i & 0xFFFFF; }
// Example: index 0x40005 keeps bank bits 0x40000 and adds byte 0x0A. Bit 17 of the index takes no
// part, so 0x20000 reads the same bytes as 0.
inline uint32_t offset16(uint32_t i) { return (i & 0xC0000) | ((i & 0x1FFFF) << 1); }

// The byte is sign-extended, so 0x80 reads as -128.
inline int32_t load8(const uint8_t* m, uint32_t off) { return static_cast<int8_t>(m[off]); }
inline int32_t load16(const uint8_t* m, uint32_t off) {
  int16_t v;
  // memcpy reads the two bytes at any alignment, in host byte order.
  std::memcpy(&v, m + off, 2);
  return v;
}

// One output sample: linear interpolation between the sample at the
// position and the next one in memory.
template <bool SIXTEEN>
inline float sample_at(const uint8_t* m, uint32_t pos) {
  // Example: position 0x1200 is sample 4 with fraction 512, so samples 10 and 20 give 15.
  uint32_t i = pos >> 10;
  int32_t a, b;
  if (SIXTEEN) {
    a = load16(m, offset16(i));
    b = load16(m, offset16(i + 1));
  } else {
    a = load8(m, offset8(i));
    b = load8(m, offset8(i + 1));
  }
  float f = float(int32_t(pos & 1023)) * FRACTION_UNIT;
  return float(a) + float(b - a) * f;
}

template <bool SIXTEEN>
void reference(const MixSpan& s, float* left, float* right, size_t n) {
  // Steps a 64-bit position but addresses each sample by its low 32 bits, the same wrap the packed
  // path's 32-bit lanes give.
  int64_t pos = s.position;
  for (size_t i = 0; i < n; ++i) {
    float v = sample_at<SIXTEEN>(s.memory, static_cast<uint32_t>(pos));
    left[i] += v * s.gain_left;
    right[i] += v * s.gain_right;
    pos += s.step;
  }
}

template <bool SIXTEEN>
void packed(const MixSpan& s, float* left, float* right, size_t n) {
  const uint8_t* m = s.memory;
  int32_t pos = static_cast<int32_t>(s.position);
  int32_t step = static_cast<int32_t>(s.step);
  size_t i = 0;
  if (n >= 4) {
    // Lane j holds pos + j * step, and each pass adds 4 * step to every lane.
    __m128i p = _mm_add_epi32(_mm_set1_epi32(pos), _mm_setr_epi32(0, step, 2 * step, 3 * step));
    const __m128i step4 = _mm_set1_epi32(4 * step);
    const __m128i frac_mask = _mm_set1_epi32(1023);
    const __m128 unit = _mm_set1_ps(FRACTION_UNIT);
    const __m128 gl = _mm_set1_ps(s.gain_left), gr = _mm_set1_ps(s.gain_right);
    alignas(16) uint32_t idx[4];
    for (; i + 4 <= n; i += 4) {
      // SSE2 has no gather, so the lane indices go through memory and each sample is loaded on its
      // own.
      _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_srli_epi32(p, 10));
      __m128i a, b;
      if (SIXTEEN) {
        a = _mm_setr_epi32(load16(m, offset16(idx[0])), load16(m, offset16(idx[1])),
                           load16(m, offset16(idx[2])), load16(m, offset16(idx[3])));
        b = _mm_setr_epi32(load16(m, offset16(idx[0] + 1)), load16(m, offset16(idx[1] + 1)),
                           load16(m, offset16(idx[2] + 1)), load16(m, offset16(idx[3] + 1)));
      } else {
        a = _mm_setr_epi32(load8(m, offset8(idx[0])), load8(m, offset8(idx[1])), load8(m, offset8(idx[2])),
                           load8(m, offset8(idx[3])));
        b = _mm_setr_epi32(load8(m, offset8(idx[0] + 1)), load8(m, offset8(idx[1] + 1)),
                           load8(m, offset8(idx[2] + 1)), load8(m, offset8(idx[3] + 1)));
      }
      // The same sequence of operations as sample_at, applied lane by lane.
      __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(p, frac_mask)), unit);
      __m128 v = _mm_add_ps(_mm_cvtepi32_ps(a), _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(b, a)), f));
      _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), _mm_mul_ps(v, gl)));
      _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), _mm_mul_ps(v, gr)));
      p = _mm_add_epi32(p, step4);
    }
    // Moves the scalar position to the first sample the vector loop left, so the loop below can do
    // the last one to three samples.
    pos += static_cast<int32_t>(i) * step;
  }
  for (; i < n; ++i) {
    float v = sample_at<SIXTEEN>(m, static_cast<uint32_t>(pos));
    left[i] += v * s.gain_left;
    right[i] += v * s.gain_right;
    pos += step;
  }
}

}  // namespace

// The bit depth becomes a template argument, so neither loop branches on it per sample.
void gf1_mix_span(const MixSpan& s, float* left, float* right, size_t n) {
  if (s.sixteen)
    packed<true>(s, left, right, n);
  else
    packed<false>(s, left, right, n);
}

void gf1_mix_span_reference(const MixSpan& s, float* left, float* right, size_t n) {
  if (s.sixteen)
    reference<true>(s, left, right, n);
  else
    reference<false>(s, left, right, n);
}
