// The display converters' packed rows (display/ds32_sse2.cpp, built with
// SHOW_PACKED): four pixels a step. Each returns how many pixels it did, a
// multiple of four; the plain loop does the rest.
#pragma once
#include <cstdint>

uint32_t ds32_convert_row_sse2(const uint32_t* src, uint32_t* dst, uint32_t width);
uint32_t ds32_convert_row_doubled_sse2(const uint32_t* src, uint32_t* d0, uint32_t* d1, uint32_t width);
