// The plain paths' per-byte pixel arithmetic (display/pixel.h) against the
// obvious byte-by-byte sums, for every pair of byte values in every byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "display/pixel.h"

namespace {

uint32_t bytewise_sum(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (uint32_t s = 0; s < 32; s += 8) {
    const uint32_t sum = ((a >> s) & 255) + ((b >> s) & 255);
    out |= (sum > 255 ? 255 : sum) << s;
  }
  return out;
}

TEST(Pixel, SaturatingAddKeepsEveryByteToItself) {
  int wrong = 0;
  for (uint32_t x = 0; x < 256; ++x) {
    for (uint32_t y = 0; y < 256; ++y) {
      // One byte alone in each place, then all four bytes differing at once.
      for (uint32_t s = 0; s < 32; s += 8) wrong += pixel_add_saturated(x << s, y << s) != bytewise_sum(x << s, y << s);
      const uint32_t a = x * 0x01010101u ^ 0x00FF8001u, b = y * 0x01000101u ^ 0x80017F00u;
      wrong += pixel_add_saturated(a, b) != bytewise_sum(a, b);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(pixel_add_saturated(0x80FF0102u, 0x80010203u), 0xFFFF0305u);
}

TEST(Pixel, ScaledBytesAndGreys) {
  EXPECT_EQ(byte_scaled(255, 65534), 254u);
  EXPECT_EQ(byte_scaled(255, 256), 0u);
  EXPECT_EQ(byte_scaled(200, 32768), 100u);
  EXPECT_EQ(pixel_grey(0x7F), 0x7F7F7F7Fu);
}

}  // namespace
