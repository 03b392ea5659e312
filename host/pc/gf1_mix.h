// The card's inner mixing loop: one voice walking straight through card
// memory for n output samples, added to planar left and right buffers.
// gf1_mix_span is the packed loop the card runs (AVX2 where the processor has
// it, else SSE2); the scalar reference does the same arithmetic in the same
// order, so all give identical sums.
#pragma once
#include <cstddef>
#include <cstdint>

// One voice's straight walk, positions in 1/1024 sample units (0 .. 2^30).
struct MixSpan {
  const uint8_t* memory;  // card memory (1 MiB plus padding)
  int64_t position;
  int64_t step;           // per output sample; negative when moving backwards
  bool sixteen;           // 16-bit data (addresses in the 16-bit form)
  float gain_left, gain_right;  // per unit of sample value
};

// REQUIRES: every position visited lies in 0 .. 2^30 (the caller stops at
// the voice's boundaries).
void gf1_mix_span(const MixSpan& span, float* left, float* right, size_t n);
void gf1_mix_span_reference(const MixSpan& span, float* left, float* right, size_t n);
void gf1_mix_span_sse2(const MixSpan& span, float* left, float* right, size_t n);
// The same walk with gains that change by step_left / step_right after every
// output sample (a volume ramp): sample i is weighted gain + i * step.
void gf1_mix_span_ramp(const MixSpan& span, float step_left, float step_right, float* left, float* right,
                       size_t n);
