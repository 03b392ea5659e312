// The blob mesher's packed loop (scene/blob_sse2.cpp, built with
// SHOW_PACKED): the same sign bits as the plain loop of scene/blob.cpp.
#pragma once
#include <cstdint>

// Bit i of words[i / 64] set where the sign bit of f[i] is, for i < count;
// every other bit of words[0 .. word_count - 1] clear.
void blob_sign_bits_sse2(const float* f, uint32_t count, uint64_t* words, uint32_t word_count);
// Field samples of the points [from, to) of one row, four at a time: for
// each ball b (of `balls`) the squared distance (dxx[b][i] + dyy[b]) + dzz[b]
// rounded to float, its fast_rsqrt (from `rsqrt_table`) times strength[b]
// added to a sum that starts at -threshold; a zero sum stored as +0.0.
// Returns the end of what it did: `to`, or `from` for a run shorter than
// four.
uint32_t blob_sample_row_sse2(float* f, uint32_t from, uint32_t to, const double* const* dxx, const double* dyy,
                              const double* dzz, const float* strength, uint32_t balls, float threshold,
                              const uint32_t* rsqrt_table);
