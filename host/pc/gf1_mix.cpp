#include "host/pc/gf1_mix.h"

#include "music/gf1_registers.h"

#include "host/packed.h"

#include <cstring>

namespace {

constexpr float FRACTION_UNIT = 1.0f / 1024.0f;

// Byte offset of sample index i: 8-bit data is addressed directly (20 bits);
// 16-bit data within a 256 KiB bank, bits 18-19 the bank, bits 0-16 the sample.
// The sample after i is the next one in memory (the padding behind card
// memory covers the last).
inline uint32_t offset8(uint32_t i) { return i & 0xFFFFF; }
inline uint32_t offset16(uint32_t i) { return gf1_16bit_byte(i); }

// The sample at index i and the one after it in card memory, as one word:
// 8-bit pairs in bits 0-15, 16-bit pairs in bits 0-31.
template <bool SIXTEEN>
inline int32_t pair_at(const uint8_t* m, uint32_t i) {
  if (SIXTEEN) {
    int32_t w;
    std::memcpy(&w, m + offset16(i), 4);
    return w;
  }
  uint16_t w;
  std::memcpy(&w, m + offset8(i), 2);
  return w;
}

// One output sample: linear interpolation between the sample at the
// position and the next one in memory.
template <bool SIXTEEN>
inline float sample_at(const uint8_t* m, uint32_t pos) {
  int32_t w = pair_at<SIXTEEN>(m, pos >> 10);
  int32_t a, b;
  if (SIXTEEN) {
    a = static_cast<int16_t>(w & 0xFFFF);
    b = w >> 16;
  } else {
    a = static_cast<int8_t>(w & 0xFF);
    b = static_cast<int8_t>((w >> 8) & 0xFF);
  }
  float f = float(int32_t(pos & 1023)) * FRACTION_UNIT;
  return float(a) + float(b - a) * f;
}

template <bool SIXTEEN>
void reference(const MixSpan& s, float* left, float* right, size_t n) {
  int64_t pos = s.position;
  for (size_t i = 0; i < n; ++i) {
    float v = sample_at<SIXTEEN>(s.memory, static_cast<uint32_t>(pos));
    left[i] += v * s.gain_left;
    right[i] += v * s.gain_right;
    pos += s.step;
  }
}

#if SHOW_SSE2
// Four samples of a voice: positions p (four lanes) to interpolated values.
template <bool SIXTEEN>
inline __m128 four_samples(const uint8_t* m, __m128i p) {
  alignas(16) uint32_t idx[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_srli_epi32(p, 10));
  __m128i w = _mm_setr_epi32(pair_at<SIXTEEN>(m, idx[0]), pair_at<SIXTEEN>(m, idx[1]), pair_at<SIXTEEN>(m, idx[2]),
                             pair_at<SIXTEEN>(m, idx[3]));
  // Sign-extend each half of the pair.
  __m128i a, b;
  if (SIXTEEN) {
    a = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
    b = _mm_srai_epi32(w, 16);
  } else {
    a = _mm_srai_epi32(_mm_slli_epi32(w, 24), 24);
    b = _mm_srai_epi32(_mm_slli_epi32(w, 16), 24);
  }
  __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(p, _mm_set1_epi32(1023))), _mm_set1_ps(FRACTION_UNIT));
  return _mm_add_ps(_mm_cvtepi32_ps(a), _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(b, a)), f));
}

inline void accumulate(float* left, float* right, __m128 v, __m128 gl, __m128 gr) {
  _mm_storeu_ps(left, _mm_add_ps(_mm_loadu_ps(left), _mm_mul_ps(v, gl)));
  _mm_storeu_ps(right, _mm_add_ps(_mm_loadu_ps(right), _mm_mul_ps(v, gr)));
}

template <bool SIXTEEN>
void packed(const MixSpan& s, float* left, float* right, size_t n) {
  const uint8_t* m = s.memory;
  int32_t pos = static_cast<int32_t>(s.position);
  int32_t step = static_cast<int32_t>(s.step);
  size_t i = 0;
  if (n >= 4) {
    // Two groups of four in flight: the loads of one overlap the other's arithmetic.
    __m128i p0 = _mm_add_epi32(_mm_set1_epi32(pos), _mm_setr_epi32(0, step, 2 * step, 3 * step));
    __m128i p1 = _mm_add_epi32(p0, _mm_set1_epi32(4 * step));
    const __m128i step8 = _mm_set1_epi32(8 * step);
    const __m128 gl = _mm_set1_ps(s.gain_left), gr = _mm_set1_ps(s.gain_right);
    for (; i + 8 <= n; i += 8) {
      __m128 v0 = four_samples<SIXTEEN>(m, p0);
      __m128 v1 = four_samples<SIXTEEN>(m, p1);
      accumulate(left + i, right + i, v0, gl, gr);
      accumulate(left + i + 4, right + i + 4, v1, gl, gr);
      p0 = _mm_add_epi32(p0, step8);
      p1 = _mm_add_epi32(p1, step8);
    }
    if (i + 4 <= n) {
      accumulate(left + i, right + i, four_samples<SIXTEEN>(m, p0), gl, gr);
      i += 4;
    }
    pos += static_cast<int32_t>(i) * step;
  }
  for (; i < n; ++i) {
    float v = sample_at<SIXTEEN>(m, static_cast<uint32_t>(pos));
    left[i] += v * s.gain_left;
    right[i] += v * s.gain_right;
    pos += step;
  }
}
#endif

#if SHOW_X86
// Eight samples at a time, then the same arithmetic lane by lane as the SSE2
// loop, so the sums are the same bits. The pairs come from one 16-byte load
// and a byte shuffle where the eight positions lie within it (steps up to
// about two samples for 8-bit data, 0.85 for 16-bit), else from a gather.
template <bool SIXTEEN>
__attribute__((target("avx2"))) void packed_avx2(const MixSpan& s, float* left, float* right, size_t n) {
  const uint8_t* m = s.memory;
  int32_t pos = static_cast<int32_t>(s.position);
  int32_t step = static_cast<int32_t>(s.step);
  size_t i = 0;
  if (n >= 8) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i p = _mm256_add_epi32(_mm256_set1_epi32(pos), _mm256_mullo_epi32(_mm256_set1_epi32(step), lanes));
    const __m256i step8 = _mm256_set1_epi32(8 * step);
    const __m256 gl = _mm256_set1_ps(s.gain_left), gr = _mm256_set1_ps(s.gain_right);
    const __m256 unit = _mm256_set1_ps(FRACTION_UNIT);
    const __m256i fraction = _mm256_set1_epi32(1023);
    // The lowest of the eight positions is lane 0's, or lane 7's going backwards.
    const int32_t low_lane = step < 0 ? 7 * step : 0;
    const int32_t reach = ((step < 0 ? -step : step) * 7 + 1023) >> 10;  // indices from the lowest to the highest
    const bool shuffle = reach <= (SIXTEEN ? 6 : 14);
    int32_t at = pos;  // lane 0's position
    for (; i + 8 <= n; i += 8, at += 8 * step) {
      __m256i idx = _mm256_srli_epi32(p, 10);
      __m256i w;
      const uint32_t base = static_cast<uint32_t>(at + low_lane) >> 10;
      if (shuffle && (SIXTEEN ? (base & 0x1FFFF) + 7 <= 0x1FFFF : base + 16 <= 0x100000)) {
        const uint32_t first = SIXTEEN ? offset16(base) : base;
        __m256i rel = _mm256_sub_epi32(idx, _mm256_set1_epi32(static_cast<int32_t>(base)));
        // Byte numbers of each lane's pair: rel, rel + 1 (8-bit) or 2 rel .. 2 rel + 3.
        __m256i control;
        if (SIXTEEN) {
          __m256i twice = _mm256_slli_epi32(rel, 1);
          twice = _mm256_or_si256(twice, _mm256_slli_epi32(twice, 8));
          twice = _mm256_or_si256(twice, _mm256_slli_epi32(twice, 16));
          control = _mm256_add_epi32(twice, _mm256_set1_epi32(0x03020100));
        } else {
          control = _mm256_add_epi32(_mm256_or_si256(rel, _mm256_slli_epi32(rel, 8)), _mm256_set1_epi32(0x0100));
        }
        __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + first)));
        w = _mm256_shuffle_epi8(bytes, control);
      } else {
        __m256i off = SIXTEEN ? _mm256_or_si256(_mm256_and_si256(idx, _mm256_set1_epi32(GF1_BANK_BITS)),
                                                _mm256_slli_epi32(_mm256_and_si256(idx, _mm256_set1_epi32(0x1FFFF)), 1))
                              : _mm256_and_si256(idx, _mm256_set1_epi32(0xFFFFF));
        w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(m), off, 1);
      }
      __m256i a, b;
      if (SIXTEEN) {
        a = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
        b = _mm256_srai_epi32(w, 16);
      } else {
        a = _mm256_srai_epi32(_mm256_slli_epi32(w, 24), 24);
        b = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 24);
      }
      __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(p, fraction)), unit);
      __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(a), _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(b, a)), f));
      _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), _mm256_mul_ps(v, gl)));
      _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), _mm256_mul_ps(v, gr)));
      p = _mm256_add_epi32(p, step8);
    }
    pos = at;
  }
  for (; i < n; ++i) {
    float v = sample_at<SIXTEEN>(m, static_cast<uint32_t>(pos));
    left[i] += v * s.gain_left;
    right[i] += v * s.gain_right;
    pos += step;
  }
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}
#endif

}  // namespace

void gf1_mix_span(const MixSpan& s, float* left, float* right, size_t n) {
#if SHOW_X86
  if (have_avx2()) {
    if (s.sixteen)
      packed_avx2<true>(s, left, right, n);
    else
      packed_avx2<false>(s, left, right, n);
    return;
  }
#endif
  gf1_mix_span_sse2(s, left, right, n);
}

void gf1_mix_span_sse2(const MixSpan& s, float* left, float* right, size_t n) {
#if SHOW_SSE2
  if (s.sixteen)
    packed<true>(s, left, right, n);
  else
    packed<false>(s, left, right, n);
#else
  gf1_mix_span_reference(s, left, right, n);
#endif
}

void gf1_mix_span_ramp(const MixSpan& s, float step_left, float step_right, float* left, float* right,
                       size_t n) {
  int64_t pos = s.position;
  for (size_t i = 0; i < n; ++i) {
    float v = s.sixteen ? sample_at<true>(s.memory, static_cast<uint32_t>(pos))
                        : sample_at<false>(s.memory, static_cast<uint32_t>(pos));
    // Computed from the start each time, not accumulated: no drift over a ramp.
    left[i] += v * (s.gain_left + float(int32_t(i)) * step_left);
    right[i] += v * (s.gain_right + float(int32_t(i)) * step_right);
    pos += s.step;
  }
}

void gf1_mix_span_reference(const MixSpan& s, float* left, float* right, size_t n) {
  if (s.sixteen)
    reference<true>(s, left, right, n);
  else
    reference<false>(s, left, right, n);
}
