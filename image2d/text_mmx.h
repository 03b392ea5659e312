// The packed MMX paths of the text renderer's glyph rows and the frame
// fill (two pixels per 64-bit register, the original MMX instructions
// only), for the DOS program on processors that report MMX. Each gives the
// pixels of its counterpart in image2d/text.cpp exactly, and ends with EMMS.
#pragma once
#include <cstdint>

namespace mmx {

// 16 intensities onto 16 pixels: solid (a non-zero intensity i writes
// i in all four bytes, zero keeps the pixel) or additive (each intensity
// shifted right by `shift`, added to all four bytes with saturation).
void text_row_solid(uint32_t* dst, const uint8_t* intensities);
void text_row_additive(uint32_t* dst, const uint8_t* intensities, uint8_t shift);
// fill_frame_sized: the frame's pixel count of `value` from dest on.
void fill_frame_sized(uint32_t* dest, uint32_t count, uint32_t value);

}  // namespace mmx
