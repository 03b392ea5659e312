// Shared fixture of the texture tests: fresh heaps, a frame delta of 0 and an
// initialised texture set; everything released afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/frame_clock.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "image2d/texture.h"

class TextureSet : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_init();
    frame_delta = 0.0f;
    ASSERT_TRUE(texture_set_init());
  }
  void TearDown() override {
    texture_set_release();
    frame_delta = 0.0f;
  }

  // Returns an owned copy of TEX_PIXELS values read from texture, so the pointer must reach that
  // many pixels.
  static std::vector<uint32_t> copy_of(const uint32_t* texture) {
    return std::vector<uint32_t>(texture, texture + TEX_PIXELS);
  }
  static std::vector<float> control_values_of(uint32_t k) {
    const NoiseOctave& o = noise_octave(k);
    // Four control values per cell are copied, so an octave with 3 cells gives 12 floats.
    return std::vector<float>(o.control_values, o.control_values + 4 * o.cell_count);
  }
};

// Red sits in bits 16 to 23, so 0x123456 gives 0x12.
inline uint32_t red_of(uint32_t p) { return (p >> 16) & 255; }
inline uint32_t green_of(uint32_t p) { return (p >> 8) & 255; }
inline uint32_t blue_of(uint32_t p) { return p & 255; }
// Components are not masked, so a value above 255 spills into the next field.
inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// Per-byte saturating sum, written plainly.
inline uint32_t add_bytes_saturated(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  // Each byte is summed and clamped on its own, so no carry crosses bytes: 0xF0 plus 0x20 gives
  // 0xFF, not 0x10 with a carry.
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    uint32_t s = ((a >> shift) & 255) + ((b >> shift) & 255);
    out |= (s > 255 ? 255 : s) << shift;
  }
  return out;
}
