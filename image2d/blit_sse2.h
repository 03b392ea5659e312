// The fades' and blits' packed loops (image2d/blit_sse2.cpp, built with
// SHOW_PACKED). Each does a run of whole steps and returns how many pixels it
// did; the plain loop of image2d/blit.cpp does the rest. Levels are already
// clamped to 0 .. 32,767.
#pragma once
#include <cstdint>

uint32_t blit_fade_sse2(uint32_t* pixels, uint32_t count, int32_t level, uint8_t lift);
uint32_t blit_add_faded_sse2(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level);
// out[i] = srow[columns[i]] scaled; dst[i] += the same; dst[i] += add[i].
int32_t blit_scale_samples_sse2(uint32_t* out, const uint32_t* srow, const int32_t* columns, int32_t n,
                                int32_t level);
int32_t blit_add_samples_sse2(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n,
                              int32_t level);
int32_t blit_add_row_sse2(uint32_t* dst, const uint32_t* add, int32_t n);
