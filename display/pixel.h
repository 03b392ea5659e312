// Per-byte arithmetic on 0x00RRGGBB pixels for the plain paths: each byte
// saturates on its own, as the packed paths' byte lanes do.
#pragma once
#include <cstdint>

// a + b, every byte saturating at 255.
constexpr uint32_t pixel_add_saturated(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (uint32_t s = 0; s < 32; s += 8) {
    const uint32_t sum = ((a >> s) & 255) + ((b >> s) & 255);
    out |= (sum > 255 ? 255 : sum) << s;
  }
  return out;
}

// A byte value times `factor` (0 .. 65,535) / 65,536, rounded down: the
// unsigned high half of the 16 x 16-bit product.
constexpr uint32_t byte_scaled(uint32_t byte, uint32_t factor) { return (byte * factor) >> 16; }

// The byte v in all four bytes of a pixel.
constexpr uint32_t pixel_grey(uint32_t v) { return v * 0x01010101u; }
