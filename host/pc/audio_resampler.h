// Sample-rate conversion of the card's stereo output to the rate of an audio
// device or a file: a windowed-sinc (Kaiser) interpolator over 32 input
// samples, its kernel tabulated at 256 fractional positions and interpolated
// linearly between them. The conversion ratio is kept exactly as in:out (no
// drift over hours); equal rates pass samples through untouched.
//
// Streaming: push() input as it comes, pull() the output it allows. Output
// lags the input by half the kernel (16 input samples); finish() feeds
// silence so that the tail comes out too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class Resampler {
 public:
  static constexpr int TAPS = 32;
  static constexpr int PHASES = 256;

  Resampler() = default;
  // Starts a new stream at these rates (history cleared).
  void configure(uint32_t in_rate, uint32_t out_rate);
  uint32_t in_rate() const { return in_rate_; }
  uint32_t out_rate() const { return out_rate_; }

  // Appends stereo frames (left, right interleaved).
  void push(const float* frames, size_t count);
  // Output frames the pushed input allows now.
  size_t available() const;
  // Input frames still to push before `count` output frames are available.
  size_t input_needed(size_t count) const;
  // Writes up to `count` stereo frames; returns how many.
  size_t pull(float* out, size_t count);
  // Pushes the silence that lets every output frame whose time lies within
  // the pushed input come out.
  void finish();
  // Output frames that the input pushed so far stands for, in total.
  uint64_t output_for_input() const;
  uint64_t output_produced() const { return produced_; }

 private:
  bool bypass() const { return in_rate_ == out_rate_; }
  void compact();
  void build_kernel();

  uint32_t in_rate_ = 0, out_rate_ = 0;
  std::vector<float> kernel_;   // (PHASES + 1) rows of TAPS coefficients
  // Where the output times fall on few distinct phases (out / gcd(in, out)
  // of them, up to MAX_CACHED_ROWS), each phase's interpolated kernel row,
  // computed once: row k is phase k * phase_unit_.
  static constexpr uint32_t MAX_CACHED_ROWS = 1024;
  std::vector<float> rows_;
  uint32_t phase_unit_ = 0;
  std::vector<float> left_, right_;
  size_t head_ = 0;             // index in left_/right_ of the current input sample
  uint64_t phase_ = 0;          // fraction of the current position, in 1/out_rate
  uint64_t phase_scale_ = 0;    // 2^32 * PHASES / out_rate
  uint64_t pushed_ = 0;         // real input frames pushed (not the padding)
  uint64_t produced_ = 0;
};

// The AVX path where the processor has it (the default), or SSE2: the same
// output bits either way. For tests.
void resampler_use_avx(bool on);
// Whether rates with few distinct phases use the cached rows (the default):
// the same output bits either way. For tests; takes effect at configure().
void resampler_use_row_cache(bool on);

// Converts float samples (1.0 = full scale) to 16-bit PCM: rounded to the
// nearest value, ties to even, saturated.
void audio_to_s16(const float* in, int16_t* out, size_t samples);
