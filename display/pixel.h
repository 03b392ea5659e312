// Per-byte arithmetic on 0x00RRGGBB pixels for the plain paths: each byte
// saturates on its own, as the packed paths' byte lanes do.
#pragma once
#include <cstdint>

// a + b, every byte saturating at 255, without a branch: the low seven bits
// of each byte add without carrying into the next byte, the top bit is added
// apart, and a byte that carried out is set to 255.
constexpr uint32_t pixel_add_saturated(uint32_t a, uint32_t b) {
  const uint32_t low = (a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu);
  const uint32_t sum = low ^ ((a ^ b) & 0x80808080u);
  const uint32_t carried = ((a & b) | ((a | b) & ~sum)) & 0x80808080u;
  return sum | (carried >> 7) * 0xFFu;
}

// A byte value times `factor` (0 .. 65,535) / 65,536, rounded down: the
// unsigned high half of the 16 x 16-bit product.
constexpr uint32_t byte_scaled(uint32_t byte, uint32_t factor) { return (byte * factor) >> 16; }

// The byte v in all four bytes of a pixel.
constexpr uint32_t pixel_grey(uint32_t v) { return v * 0x01010101u; }
