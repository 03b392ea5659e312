// The text renderer's packed rows (image2d/text_sse2.cpp, built with
// SHOW_PACKED): the same pixels as the plain rows of image2d/text.cpp.
#pragma once
#include <cstdint>

// One glyph row of 16 intensities applied to 16 pixels: solid (a non-zero
// intensity replaces the pixel with its grey) or additive (the intensity
// shifted right by `shift` added to every byte, saturating).
void text_row_solid_sse2(uint32_t* dst, const uint8_t* intensities);
void text_row_additive_sse2(uint32_t* dst, const uint8_t* intensities, uint32_t shift);
// Stores `value` eight pixels at a time; returns how many it stored.
uint32_t fill_sse2(uint32_t* dest, uint32_t count, uint32_t value);
