// The sign bits of a row of samples, four at a time: the packed move-mask
// takes exactly the bit the plain loop shifts out of each float's pattern.
#include "scene/blob_sse2.h"

#include <emmintrin.h>

#include <cstring>

void blob_sign_bits_sse2(const float* f, uint32_t count, uint64_t* words, uint32_t word_count) {
  for (uint32_t w = 0; w < word_count; ++w) words[w] = 0;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4)
    words[i / 64] |= uint64_t(static_cast<uint32_t>(_mm_movemask_ps(_mm_loadu_ps(f + i)))) << (i % 64);
  for (; i < count; ++i) {
    uint32_t pattern;
    std::memcpy(&pattern, &f[i], 4);
    words[i / 64] |= uint64_t(pattern >> 31) << (i % 64);
  }
}
