// Shared by the raycast tests: fresh heaps, the math tables, the texture set
// and a 320 x 240 frame fenced by guard words; plus grid and texture makers.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "extender/extender.h"
#include "host/machine.h"
#include "image2d/texture.h"
#include "raycast/grid.h"
#include "scene/math3d.h"
#include "tools/effect_camera.h"

constexpr uint32_t FENCE_WORDS = 64;
constexpr uint32_t FENCE_VALUE = 0xA5C3E1F7u;

class RaycastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_init();
    frame_delta = 0.0f;
    ASSERT_TRUE(math_tables_init());
    ASSERT_TRUE(texture_set_init());
    make_frame(GRID_FRAME_W, GRID_FRAME_H);
  }
  void TearDown() override {
    EXPECT_TRUE(fence_intact()) << "a write landed outside the frame buffer";
    frame = FrameBuffer{};
    texture_set_release();
    math_tables_release();
  }

  void make_frame(uint32_t width, uint32_t height) {
    storage_.assign(width * height + 2 * FENCE_WORDS, FENCE_VALUE);
    rows_.resize(height);
    uint32_t* pixels = storage_.data() + FENCE_WORDS;
    for (uint32_t y = 0; y < height; ++y) rows_[y] = pixels + y * width;
    frame = FrameBuffer{pixels, rows_.data(), width, height, width * 4, width * height};
    std::fill(pixels, pixels + width * height, 0x00ABCDEFu);
  }
  bool fence_intact() const {
    const size_t n = storage_.size();
    for (size_t i = 0; i < FENCE_WORDS; ++i)
      if (storage_[i] != FENCE_VALUE || storage_[n - 1 - i] != FENCE_VALUE) return false;
    return true;
  }
  std::vector<uint32_t> pixels() const { return {frame.pixels, frame.pixels + frame.pixel_count}; }
  uint32_t at(uint32_t x, uint32_t y) const { return frame.pixels[y * frame.width + x]; }

 private:
  std::vector<uint32_t> storage_;
  std::vector<uint32_t*> rows_;
};

// A texture whose texel (column, row) is 0x00RRGGBB with red = row, green =
// column and blue = row XOR column: every texel tells where it was read.
inline std::vector<uint32_t> coordinate_texture() {
  std::vector<uint32_t> t(TEX_PIXELS);
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 256; ++c) t[r * 256 + c] = r << 16 | c << 8 | (r ^ c);
  return t;
}

inline std::vector<GridPoint> blank_grid() { return std::vector<GridPoint>(GRID_POINTS, GridPoint{}); }

// Sets every corner of block (bx, by) to `p`.
inline void set_block(std::vector<GridPoint>& g, uint32_t bx, uint32_t by, const GridPoint& p) {
  for (uint32_t dy = 0; dy < 2; ++dy)
    for (uint32_t dx = 0; dx < 2; ++dx) g[(by + dy) * GRID_W + bx + dx] = p;
}

// 32-bit random words from a fixed seed.
struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32_t seed) : engine(seed) {}
  uint32_t operator()() { return static_cast<uint32_t>(engine()); }
};

inline bool is_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
