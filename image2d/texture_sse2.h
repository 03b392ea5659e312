// The noise generator's packed loops (image2d/texture_sse2.cpp, built with
// SHOW_PACKED): the same palette indices and pixels as the plain loops of
// image2d/texture.cpp, whose comments say what each computes.
#pragma once
#include <cstdint>

#include "image2d/texture.h"

namespace texture_detail {
// Which ramps a colour byte shows.
enum Shows : uint8_t { SHOWS_NONE, SHOWS_LOW, SHOWS_HIGH, SHOWS_BOTH };
// The walks of the noise at a finer scale carry this many more fraction bits
// than the 16.16 lattice values.
constexpr int SCALED_WALK_EXTRA_BITS = 24;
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
// The rows at a finer scale: as the two above for `count` pixels (a multiple
// of eight), from every octave's row of indices rows[k] (16-byte aligned).
void texture_noise_rows_ramps_sse2(const int16_t* const* rows, uint32_t count, const texture_detail::Shows* shows,
                                   uint32_t* out);
void texture_noise_rows_lookup_sse2(const int16_t* const* rows, uint32_t count,
                                    const uint32_t (*palettes)[NOISE_PALETTE_ENTRIES], uint32_t* out);
// One pixel row of an octave at a finer scale: w spans (w a multiple of 4)
// of cw pixels each (a multiple of 8), the span over lattice column i walked
// from the column values left[i .. i + 3] (left[0] is the column left of the
// first span; 16.16 with SCALED_WALK_EXTRA_BITS more fraction bits, below
// 2^50 in magnitude), as palette indices less 256, times 128 plus fraction
// bits, into out (16-byte aligned, w * cw entries).
void texture_scaled_spans_sse2(const int64_t* left, uint32_t w, uint32_t cw, int16_t* out);
