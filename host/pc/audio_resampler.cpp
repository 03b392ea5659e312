#include "host/pc/audio_resampler.h"

#include "host/packed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <numbers>

namespace {

constexpr int HALF = Resampler::TAPS / 2;
constexpr double KAISER_BETA = 8.0;  // about 80 dB of stopband

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Sum of a * b over TAPS values, in a fixed order (the same on every run).
#if SHOW_SSE2
inline float dot(const float* a, const float* b) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  for (int k = 0; k < Resampler::TAPS; k += 8) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4)));
  }
  s0 = _mm_add_ps(s0, s1);
  s0 = _mm_add_ps(s0, _mm_movehl_ps(s0, s0));
  s0 = _mm_add_ss(s0, _mm_shuffle_ps(s0, s0, 1));
  return _mm_cvtss_f32(s0);
}
#else
// Lanes 0-3 and 4-7 of each group of eight summed apart, then the two
// halves, then lanes (0 + 2) + (1 + 3): the SSE2 order.
inline float dot(const float* a, const float* b) {
  float s[8] = {};
  for (int k = 0; k < Resampler::TAPS; k += 8)
    for (int j = 0; j < 8; ++j) s[j] = s[j] + a[k + j] * b[k + j];
  for (int j = 0; j < 4; ++j) s[j] = s[j] + s[j + 4];
  s[0] = s[0] + s[2];
  s[1] = s[1] + s[3];
  return s[0] + s[1];
}
#endif

// The frames of one pull: phase / out * PHASES by a reciprocal, whose
// integer part picks the kernel row and whose fraction interpolates to the
// next; the frame from the interpolated row over TAPS input samples. Going up
// in rate the input moves at most one sample a frame: no branch to mispredict.
struct Walk {
  const float* kernel;
  const float* left;
  const float* right;
  size_t head;
  uint64_t phase, phase_scale;
  uint32_t in_rate, out_rate;
};

template <typename Frame>
inline size_t walk(Walk& w, float* out, size_t n, Frame frame) {
  size_t head = w.head;
  uint64_t phase = w.phase;
  const bool up = w.in_rate <= w.out_rate;
  for (size_t i = 0; i < n; ++i) {
    uint64_t scaled = phase * w.phase_scale;
    uint64_t p = scaled >> 32;
    float g = float(scaled & 0xFFFFFFFFu) * (1.0f / 4294967296.0f);
    size_t first = head - (HALF - 1);
    frame(w.kernel + size_t(p) * Resampler::TAPS, g, w.left + first, w.right + first, out + 2 * i);
    phase += w.in_rate;
    if (up) {
      const size_t step = phase >= w.out_rate ? 1 : 0;
      head += step;
      phase -= step * w.out_rate;
    } else {
      while (phase >= w.out_rate) {
        phase -= w.out_rate;
        ++head;
      }
    }
  }
  w.head = head;
  w.phase = phase;
  return n;
}

inline void frame_sse2(const float* k0, float g, const float* left, const float* right, float* out) {
  alignas(16) float coef[Resampler::TAPS];
  const float* k1 = k0 + Resampler::TAPS;
#if SHOW_SSE2
  __m128 gv = _mm_set1_ps(g);
  for (int k = 0; k < Resampler::TAPS; k += 4) {
    __m128 a = _mm_loadu_ps(k0 + k), b = _mm_loadu_ps(k1 + k);
    _mm_store_ps(coef + k, _mm_add_ps(a, _mm_mul_ps(gv, _mm_sub_ps(b, a))));
  }
#else
  for (int k = 0; k < Resampler::TAPS; ++k) coef[k] = k0[k] + g * (k1[k] - k0[k]);
#endif
  out[0] = dot(coef, left);
  out[1] = dot(coef, right);
}

#if SHOW_X86
// One output frame from the left and right eight-lane sums, each added up
// across its lanes in the same order as the SSE2 dot product.
__attribute__((target("avx"))) inline void store_frame_avx(__m256 sl, __m256 sr, float* out) {
  __m128 l = _mm_add_ps(_mm256_castps256_ps128(sl), _mm256_extractf128_ps(sl, 1));
  __m128 r = _mm_add_ps(_mm256_castps256_ps128(sr), _mm256_extractf128_ps(sr, 1));
  l = _mm_add_ps(l, _mm_movehl_ps(l, l));
  r = _mm_add_ps(r, _mm_movehl_ps(r, r));
  l = _mm_add_ss(l, _mm_shuffle_ps(l, l, 1));
  r = _mm_add_ss(r, _mm_shuffle_ps(r, r, 1));
  out[0] = _mm_cvtss_f32(l);
  out[1] = _mm_cvtss_f32(r);
}

// Written out rather than through walk(), so that the frame is inlined into
// the loop (a lambda does not take the loop's instruction set).
__attribute__((target("avx"))) size_t walk_avx(Walk& w, float* out, size_t n) {
  size_t head = w.head;
  uint64_t phase = w.phase;
  const bool up = w.in_rate <= w.out_rate;
  for (size_t i = 0; i < n; ++i) {
    uint64_t scaled = phase * w.phase_scale;
    const float* k0 = w.kernel + size_t(scaled >> 32) * Resampler::TAPS;
    const float* k1 = k0 + Resampler::TAPS;
    const __m256 gv = _mm256_set1_ps(float(scaled & 0xFFFFFFFFu) * (1.0f / 4294967296.0f));
    const float* left = w.left + (head - (HALF - 1));
    const float* right = w.right + (head - (HALF - 1));
    __m256 sl = _mm256_setzero_ps(), sr = _mm256_setzero_ps();
    for (int k = 0; k < Resampler::TAPS; k += 8) {
      __m256 a = _mm256_loadu_ps(k0 + k), b = _mm256_loadu_ps(k1 + k);
      __m256 c = _mm256_add_ps(a, _mm256_mul_ps(gv, _mm256_sub_ps(b, a)));
      sl = _mm256_add_ps(sl, _mm256_mul_ps(c, _mm256_loadu_ps(left + k)));
      sr = _mm256_add_ps(sr, _mm256_mul_ps(c, _mm256_loadu_ps(right + k)));
    }
    store_frame_avx(sl, sr, out + 2 * i);
    phase += w.in_rate;
    if (up) {
      const uint64_t step = phase >= w.out_rate ? 1 : 0;
      head += step;
      phase -= step * w.out_rate;
    } else {
      while (phase >= w.out_rate) {
        phase -= w.out_rate;
        ++head;
      }
    }
  }
  w.head = head;
  w.phase = phase;
  return n;
}

#endif

size_t walk_sse2(Walk& w, float* out, size_t n) { return walk(w, out, n, frame_sse2); }

// The same frames from the cached rows (the phase counted in rows).
struct CachedWalk {
  const float* rows;
  const float* left;
  const float* right;
  size_t head;
  uint32_t row, row_step, row_count;  // row_step = in / unit, row_count = out / unit
};

template <typename Frame>
inline void cached_walk(CachedWalk& w, float* out, size_t n, Frame frame) {
  size_t head = w.head;
  uint32_t row = w.row;
  const bool up = w.row_step <= w.row_count;
  for (size_t i = 0; i < n; ++i) {
    size_t first = head - (HALF - 1);
    frame(w.rows + size_t(row) * Resampler::TAPS, w.left + first, w.right + first, out + 2 * i);
    row += w.row_step;
    if (up) {
      const uint32_t step = row >= w.row_count ? 1 : 0;
      head += step;
      row -= step * w.row_count;
    } else {
      while (row >= w.row_count) {
        row -= w.row_count;
        ++head;
      }
    }
  }
  w.head = head;
  w.row = row;
}

#if SHOW_X86
// Written out rather than through cached_walk, so that the frame is inlined
// into the loop (a lambda does not take the loop's instruction set).
__attribute__((target("avx"))) void cached_walk_avx(CachedWalk& w, float* out, size_t n) {
  size_t head = w.head;
  uint32_t row = w.row;
  const bool up = w.row_step <= w.row_count;
  for (size_t i = 0; i < n; ++i) {
    const float* c = w.rows + size_t(row) * Resampler::TAPS;
    const float* left = w.left + (head - (HALF - 1));
    const float* right = w.right + (head - (HALF - 1));
    __m256 sl = _mm256_setzero_ps(), sr = _mm256_setzero_ps();
    for (int k = 0; k < Resampler::TAPS; k += 8) {
      __m256 ck = _mm256_loadu_ps(c + k);
      sl = _mm256_add_ps(sl, _mm256_mul_ps(ck, _mm256_loadu_ps(left + k)));
      sr = _mm256_add_ps(sr, _mm256_mul_ps(ck, _mm256_loadu_ps(right + k)));
    }
    store_frame_avx(sl, sr, out + 2 * i);
    row += w.row_step;
    if (up) {
      const uint32_t step = row >= w.row_count ? 1 : 0;
      head += step;
      row -= step * w.row_count;
    } else {
      while (row >= w.row_count) {
        row -= w.row_count;
        ++head;
      }
    }
  }
  w.head = head;
  w.row = row;
}

#endif

void cached_walk_sse2(CachedWalk& w, float* out, size_t n) {
  cached_walk(w, out, n, [](const float* c, const float* left, const float* right, float* o) {
    o[0] = dot(c, left);
    o[1] = dot(c, right);
  });
}

#if SHOW_X86
bool cpu_has_avx() { return __builtin_cpu_supports("avx") != 0; }
#else
// No AVX here: the SSE2 walks (WebAssembly SIMD) stand in.
bool cpu_has_avx() { return false; }
size_t walk_avx(Walk& w, float* out, size_t n) { return walk_sse2(w, out, n); }
void cached_walk_avx(CachedWalk& w, float* out, size_t n) { cached_walk_sse2(w, out, n); }
#endif

bool resampler_avx = cpu_has_avx();

}  // namespace

bool row_cache = true;
void resampler_use_row_cache(bool on) { row_cache = on; }

void resampler_use_avx(bool on) { resampler_avx = on && cpu_has_avx(); }

void Resampler::configure(uint32_t in_rate, uint32_t out_rate) {
  bool same_kernel = in_rate == in_rate_ && out_rate == out_rate_ && !kernel_.empty();
  in_rate_ = in_rate;
  out_rate_ = out_rate;
  if (!bypass() && !same_kernel) build_kernel();
  phase_scale_ = (uint64_t(PHASES) << 32) / out_rate_;
  rows_.clear();
  phase_unit_ = std::gcd(in_rate_, out_rate_);
  if (!bypass() && row_cache && out_rate_ / phase_unit_ <= MAX_CACHED_ROWS) {
    const uint32_t count = out_rate_ / phase_unit_;
    rows_.resize(size_t(count) * TAPS);
    for (uint32_t k = 0; k < count; ++k) {
      // The same arithmetic as an uncached frame's, so the same bits.
      uint64_t scaled = uint64_t(k) * phase_unit_ * phase_scale_;
      const float* k0 = &kernel_[size_t(scaled >> 32) * TAPS];
      const float g = float(scaled & 0xFFFFFFFFu) * (1.0f / 4294967296.0f);
      for (int t = 0; t < TAPS; ++t) rows_[size_t(k) * TAPS + size_t(t)] = k0[t] + g * (k0[TAPS + t] - k0[t]);
    }
  }
  left_.assign(bypass() ? 0 : HALF - 1, 0.0f);
  right_.assign(left_.size(), 0.0f);
  head_ = left_.size();
  phase_ = 0;
  pushed_ = 0;
  produced_ = 0;
}

void Resampler::build_kernel() {
  // Cut-off below the lower of the two Nyquist frequencies, in cycles per
  // input sample; the window's transition band ends near Nyquist.
  double cutoff = 0.5 * std::min(1.0, double(out_rate_) / double(in_rate_)) * 0.84;
  kernel_.assign(size_t(PHASES + 1) * TAPS, 0.0f);
  double norm = bessel_i0(KAISER_BETA);
  for (int p = 0; p <= PHASES; ++p) {
    double frac = double(p) / PHASES;
    double row[TAPS];
    double sum = 0.0;
    for (int k = 0; k < TAPS; ++k) {
      double x = double(k - (HALF - 1)) - frac;  // distance of the input sample from the output time
      double r = x / HALF;
      double w = std::fabs(r) >= 1.0 ? 0.0 : bessel_i0(KAISER_BETA * std::sqrt(1.0 - r * r)) / norm;
      double a = 2.0 * cutoff * x;
      double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * a) / (std::numbers::pi * a);
      row[k] = 2.0 * cutoff * sinc * w;
      sum += row[k];
    }
    // Unity gain at DC for every phase: no ripple from the tabulation.
    for (int k = 0; k < TAPS; ++k) kernel_[size_t(p) * TAPS + size_t(k)] = float(row[k] / sum);
  }
}

void Resampler::push(const float* frames, size_t count) {
  size_t base = left_.size();
  left_.resize(base + count);
  right_.resize(base + count);
  for (size_t i = 0; i < count; ++i) {
    left_[base + i] = frames[2 * i];
    right_[base + i] = frames[2 * i + 1];
  }
  pushed_ += count;
}

size_t Resampler::available() const {
  if (bypass()) return left_.size() - head_;
  // Output j needs input up to head + floor((phase + j * in) / out) + HALF.
  int64_t last = int64_t(left_.size()) - 1 - HALF - int64_t(head_);
  if (last < 0) return 0;
  uint64_t limit = uint64_t(last + 1) * out_rate_;
  if (limit <= phase_) return 0;
  return static_cast<size_t>((limit - phase_ + in_rate_ - 1) / in_rate_);
}

size_t Resampler::input_needed(size_t count) const {
  if (count == 0) return 0;
  if (bypass()) {
    size_t have = left_.size() - head_;
    return count > have ? count - have : 0;
  }
  uint64_t d = (phase_ + uint64_t(count - 1) * in_rate_) / out_rate_;
  uint64_t need = head_ + d + HALF + 1;
  return need > left_.size() ? static_cast<size_t>(need - left_.size()) : 0;
}

size_t Resampler::pull(float* out, size_t count) {
  size_t n = std::min(count, available());
  if (bypass()) {
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = left_[head_ + i];
      out[2 * i + 1] = right_[head_ + i];
    }
    head_ += n;
  } else {
    if (!rows_.empty()) {
      CachedWalk w{rows_.data(), left_.data(), right_.data(), head_, uint32_t(phase_ / phase_unit_),
                   in_rate_ / phase_unit_, out_rate_ / phase_unit_};
      if (resampler_avx)
        cached_walk_avx(w, out, n);
      else
        cached_walk_sse2(w, out, n);
      head_ = w.head;
      phase_ = uint64_t(w.row) * phase_unit_;
    } else {
      Walk w{kernel_.data(), left_.data(), right_.data(), head_, phase_, phase_scale_, in_rate_, out_rate_};
      if (resampler_avx)
        walk_avx(w, out, n);
      else
        walk_sse2(w, out, n);
      head_ = w.head;
      phase_ = w.phase;
    }
  }
  produced_ += n;
  compact();
  return n;
}

void Resampler::finish() {
  if (bypass()) return;
  uint64_t pushed = pushed_;
  std::vector<float> silence(size_t(TAPS) * 2, 0.0f);
  push(silence.data(), TAPS);
  pushed_ = pushed;
}

uint64_t Resampler::output_for_input() const {
  if (bypass()) return pushed_;
  // Output k lies at input time k * in / out; those before the end count.
  return (pushed_ * out_rate_ + in_rate_ - 1) / in_rate_;
}

void Resampler::compact() {
  size_t keep_from = bypass() ? head_ : head_ - (HALF - 1);
  if (keep_from < 8192) return;
  left_.erase(left_.begin(), left_.begin() + static_cast<long>(keep_from));
  right_.erase(right_.begin(), right_.begin() + static_cast<long>(keep_from));
  head_ -= keep_from;
}

void audio_to_s16(const float* in, int16_t* out, size_t samples) {
  // Default rounding mode: to nearest, ties to even; packs saturate.
  size_t i = 0;
#if SHOW_SSE2
  const __m128 scale = _mm_set1_ps(32768.0f);
  for (; i + 8 <= samples; i += 8) {
    __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), scale));
    __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < samples; ++i) {
    float v = std::nearbyint(in[i] * 32768.0f);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}
