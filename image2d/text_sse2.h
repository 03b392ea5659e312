// The text renderer's packed rows (image2d/text_sse2.cpp, built with
// SHOW_PACKED): the same pixels as the plain rows of image2d/text.cpp.
#pragma once
#include <cstdint>

// Glyph rows of 16 intensities (`stride` bytes apart) applied to 16 pixels
// from column x of rows[0 .. count): solid (a non-zero intensity replaces the
// pixel with its grey) or additive (the intensity shifted right by `shift`
// added to every byte, saturating).
void text_rows_sse2(uint32_t* const* rows, int64_t x, const uint8_t* intensities, int64_t stride, int64_t count,
                    bool solid, uint32_t shift);
// Stores `value` eight pixels at a time; returns how many it stored.
uint32_t fill_sse2(uint32_t* dest, uint32_t count, uint32_t value);
