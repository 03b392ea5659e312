// The packed MMX paths of the fades, blends and image transfer (two pixels
// per 64-bit step), for processors that have MMX and no SSE2: the DOS
// program takes them when CPUID reports MMX. Each gives the pixels of the
// function it stands in for in image2d/blit.cpp exactly.
//
// Only the original MMX instruction set is used (a Pentium MMX's, without
// the unsigned high multiply of later processors). Every function ends with
// EMMS, so x87 code may follow.
#pragma once
#include <cstdint>

namespace mmx {

// frame_fade (lift 0) and frame_fade_white: level already in 0..32,767.
void fade_frame(int32_t level, uint8_t lift);
// image_add_faded; level already in 0..32,767.
void image_add_faded(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level);
// blit_scaled_add's row kernels, all four bytes scaled by level (0..32,767):
// out[i] = srow[columns[i]] scaled; dst[i] += that, saturating; dst[i] += add[i].
void scale_samples(uint32_t* out, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level);
void add_samples(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level);
void add_row(uint32_t* dst, const uint32_t* add, int32_t n);

}  // namespace mmx
