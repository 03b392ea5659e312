// The blob mesher's packed loop (scene/blob_sse2.cpp, built with
// SHOW_PACKED): the same sign bits as the plain loop of scene/blob.cpp.
#pragma once
#include <cstdint>

// Bit i of words[i / 64] set where the sign bit of f[i] is, for i < count;
// every other bit of words[0 .. word_count - 1] clear.
void blob_sign_bits_sse2(const float* f, uint32_t count, uint64_t* words, uint32_t word_count);
