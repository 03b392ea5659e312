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

namespace {
template <bool SIXTEEN>
inline float value_at(const uint8_t* m, uint32_t i) {
  if (SIXTEEN) {
    int16_t v;
    std::memcpy(&v, m + offset16(i), 2);
    return float(v);
  }
  return float(static_cast<int8_t>(m[offset8(i)]));
}

template <bool SIXTEEN>
void hq(const MixSpan& s, float step_left, float step_right, float* left, float* right, size_t from, size_t n,
        int64_t pos) {
  for (size_t i = from; i < n; ++i) {
    uint32_t k = static_cast<uint32_t>(pos >> 32);
    float t = float(static_cast<uint32_t>(pos) >> 8) * (1.0f / 16777216.0f);
    float y0 = value_at<SIXTEEN>(s.memory, k - 1), y1 = value_at<SIXTEEN>(s.memory, k);
    float y2 = value_at<SIXTEEN>(s.memory, k + 1), y3 = value_at<SIXTEEN>(s.memory, k + 2);
    float c1 = 0.5f * (y2 - y0);
    float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    float v = ((c3 * t + c2) * t + c1) * t + y1;
    float fi = float(int32_t(i));
    left[i] += v * (s.gain_left + fi * step_left);
    right[i] += v * (s.gain_right + fi * step_right);
    pos += s.step;
  }
}
}  // namespace

#if SHOW_X86
namespace {
// The sample values at eight indices.
template <bool SIXTEEN>
__attribute__((target("avx2"))) inline __m256 hq_values(const uint8_t* memory, __m256i index) {
  __m256i off = SIXTEEN ? _mm256_or_si256(_mm256_and_si256(index, _mm256_set1_epi32(GF1_BANK_BITS)),
                                          _mm256_slli_epi32(_mm256_and_si256(index, _mm256_set1_epi32(0x1FFFF)), 1))
                        : _mm256_and_si256(index, _mm256_set1_epi32(0xFFFFF));
  __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(memory), off, 1);
  w = SIXTEEN ? _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16) : _mm256_srai_epi32(_mm256_slli_epi32(w, 24), 24);
  return _mm256_cvtepi32_ps(w);
}

// The low words of two vectors of four 64-bit lanes, as eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i low_words(__m256i a, __m256i b, __m256i order) {
  __m256i x = _mm256_permutevar8x32_epi32(a, order), y = _mm256_permutevar8x32_epi32(b, order);
  return _mm256_permute2x128_si256(x, y, 0x20);
}

// Eight samples at a time: the four values around each position by four
// gathers, then the scalar loop's arithmetic lane by lane (the same bits).
template <bool SIXTEEN>
__attribute__((target("avx2"))) void hq_avx2(const MixSpan& s, float step_left, float step_right, float* left,
                                             float* right, size_t n) {
  size_t i = 0;
  int64_t pos = s.position;
  const __m256i gather_order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 half = _mm256_set1_ps(0.5f), two_half = _mm256_set1_ps(2.5f), two = _mm256_set1_ps(2.0f),
               one_half = _mm256_set1_ps(1.5f), unit = _mm256_set1_ps(1.0f / 16777216.0f);
  const __m256 gl = _mm256_set1_ps(s.gain_left), gr = _mm256_set1_ps(s.gain_right);
  const __m256 sl = _mm256_set1_ps(step_left), sr = _mm256_set1_ps(step_right);
  for (; i + 8 <= n; i += 8) {
    // Positions of the eight lanes in two halves of 64-bit lanes; the low
    // words of each (position >> 32: the sample; >> 8: the fraction) gathered.
    __m256i p_lo = _mm256_add_epi64(_mm256_set1_epi64x(pos),
                                    _mm256_setr_epi64x(0, s.step, 2 * s.step, 3 * s.step));
    __m256i p_hi = _mm256_add_epi64(p_lo, _mm256_set1_epi64x(4 * s.step));
    __m256i k = low_words(_mm256_srli_epi64(p_lo, 32), _mm256_srli_epi64(p_hi, 32), gather_order);
    __m256i fraction = _mm256_and_si256(
        low_words(_mm256_srli_epi64(p_lo, 8), _mm256_srli_epi64(p_hi, 8), gather_order), _mm256_set1_epi32(0xFFFFFF));
    __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(fraction), unit);
    const __m256i one = _mm256_set1_epi32(1);
    __m256 y0 = hq_values<SIXTEEN>(s.memory, _mm256_sub_epi32(k, one)), y1 = hq_values<SIXTEEN>(s.memory, k);
    __m256 y2 = hq_values<SIXTEEN>(s.memory, _mm256_add_epi32(k, one));
    __m256 y3 = hq_values<SIXTEEN>(s.memory, _mm256_add_epi32(k, _mm256_set1_epi32(2)));
    __m256 c1 = _mm256_mul_ps(half, _mm256_sub_ps(y2, y0));
    __m256 c2 = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(y0, _mm256_mul_ps(two_half, y1)), _mm256_mul_ps(two, y2)),
                              _mm256_mul_ps(half, y3));
    __m256 c3 = _mm256_add_ps(_mm256_mul_ps(half, _mm256_sub_ps(y3, y0)), _mm256_mul_ps(one_half, _mm256_sub_ps(y1, y2)));
    __m256 v = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c3, t), c2), t), c1), t), y1);
    __m256 fi = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int32_t(i)), lanes));
    _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i),
                                             _mm256_mul_ps(v, _mm256_add_ps(gl, _mm256_mul_ps(fi, sl)))));
    _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i),
                                              _mm256_mul_ps(v, _mm256_add_ps(gr, _mm256_mul_ps(fi, sr)))));
    pos += 8 * s.step;
  }
  // The tail by the scalar loop, its sample numbers going on from i.
  hq<SIXTEEN>(s, step_left, step_right, left, right, i, n, pos);
}
}  // namespace
#endif

void gf1_mix_span_hq(const MixSpan& s, float step_left, float step_right, float* left, float* right, size_t n) {
#if SHOW_X86
  if (have_avx2()) {
    if (s.sixteen)
      hq_avx2<true>(s, step_left, step_right, left, right, n);
    else
      hq_avx2<false>(s, step_left, step_right, left, right, n);
    return;
  }
#endif
  gf1_mix_span_hq_reference(s, step_left, step_right, left, right, n);
}

void gf1_mix_span_hq_reference(const MixSpan& s, float step_left, float step_right, float* left, float* right,
                               size_t n) {
  if (s.sixteen)
    hq<true>(s, step_left, step_right, left, right, 0, n, s.position);
  else
    hq<false>(s, step_left, step_right, left, right, 0, n, s.position);
}
