// The noise generator's packed loops (image2d/texture_sse2.cpp, built with
// SHOW_PACKED): the same palette indices and pixels as the plain loops of
// image2d/texture.cpp, whose comments say what each computes.
#pragma once
#include <cstdint>

#include "image2d/texture.h"

namespace texture_detail {
// Which ramps a colour byte shows.
enum Shows : uint8_t { SHOWS_NONE, SHOWS_LOW, SHOWS_HIGH, SHOWS_BOTH };
}  // namespace texture_detail

// Four neighbouring spans of cw pixels (cw = 2^sx, 8 .. 64) from the column
// walk at left[0 .. 4]; out is 16-byte aligned.
template <uint32_t cw, int sx>
void texture_four_spans_sse2(const int32_t* left, int16_t* out);
// One texture row from every octave's row of indices (16-byte aligned), the
// palette being two ramps shown in the colour bytes as shows[0 .. 2] say.
void texture_noise_row_ramps_sse2(const int16_t (*index)[TEX_SIZE], const texture_detail::Shows* shows,
                                  uint32_t* out);
// The same for any palette: the octaves' working palettes looked up and added.
void texture_noise_row_lookup_sse2(const int16_t (*index)[TEX_SIZE],
                                   const uint32_t (*palettes)[NOISE_PALETTE_ENTRIES], uint32_t* out);
// A row of the noise at a finer scale: row[x] = the octaves' entries at
// index[k * size + x] (0 .. 511), added with per-byte saturation, octave 0
// first. Returns how many pixels it did (a multiple of four).
uint32_t texture_sum_octaves_sse2(uint32_t* row, const uint32_t* index, uint32_t size,
                                  const uint32_t (*palettes)[NOISE_PALETTE_ENTRIES]);
