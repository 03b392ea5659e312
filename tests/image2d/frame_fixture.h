// A frame buffer owned by the test, fenced by guard words on both sides so a
// write outside the frame shows up, plus random pictures with the edge values
// that break packed arithmetic (black, white, non-zero top bytes).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display/ds32.h"

constexpr uint32_t GUARD_WORDS = 64;
constexpr uint32_t GUARD_VALUE = 0xA5C3E1F7u;

class FrameFixture : public ::testing::Test {
 protected:
  void SetUp() override { make_frame(320, 240); }
  void TearDown() override {
    EXPECT_TRUE(guards_intact()) << "a write landed outside the frame buffer";
    frame = FrameBuffer{};
  }

  void make_frame(uint32_t width, uint32_t height) {
    storage_.assign(width * height + 2 * GUARD_WORDS, GUARD_VALUE);
    rows_.resize(height);
    uint32_t* pixels = storage_.data() + GUARD_WORDS;
    for (uint32_t y = 0; y < height; ++y) rows_[y] = pixels + y * width;
    frame = FrameBuffer{pixels, rows_.data(), width, height, width * 4, width * height};
    std::fill(pixels, pixels + width * height, 0u);
  }

  bool guards_intact() const {
    const uint32_t n = static_cast<uint32_t>(storage_.size());
    for (uint32_t i = 0; i < GUARD_WORDS; ++i)
      if (storage_[i] != GUARD_VALUE || storage_[n - 1 - i] != GUARD_VALUE) return false;
    return true;
  }

  std::vector<uint32_t> pixels() const { return {frame.pixels, frame.pixels + frame.pixel_count}; }
  void set_pixels(const std::vector<uint32_t>& p) { std::copy(p.begin(), p.end(), frame.pixels); }
  uint32_t at(uint32_t x, uint32_t y) const { return frame.pixels[y * frame.width + x]; }

  std::mt19937 rng_{12345};

 private:
  std::vector<uint32_t> storage_;
  std::vector<uint32_t*> rows_;
};

// Random pixels, about one in eight replaced by an edge value.
inline std::vector<uint32_t> random_picture(std::mt19937& rng, uint32_t count) {
  static const uint32_t EDGES[] = {0x00000000u, 0xFFFFFFFFu, 0x00FFFFFFu, 0xFF000000u,
                                   0x00010101u, 0x80808080u, 0x7F7F7F7Fu, 0x00FE00FFu};
  std::vector<uint32_t> p(count);
  for (auto& v : p) {
    const uint32_t r = static_cast<uint32_t>(rng());
    v = (r & 7) == 0 ? EDGES[(r >> 3) & 7] : static_cast<uint32_t>(rng());
  }
  return p;
}
