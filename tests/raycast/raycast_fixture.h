// Shared by the raycast tests: fresh heaps, the math tables, the texture set
// and a fenced 320 x 240 frame; plus grid and texture makers.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "apps/effect_camera.h"
#include "display/ds32.h"
#include "display/frame_clock.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "image2d/frame_fixture.h"
#include "image2d/texture.h"
#include "raycast/grid.h"
#include "scene/math3d.h"

// The frame starts filled with a colour no effect draws, so a draw that
// leaves pixels alone shows up as well as one that writes outside the frame.
constexpr uint32_t UNDRAWN = 0x00ABCDEFu;

class RaycastTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    machine_init();
    frame_delta = 0.0f;
    ASSERT_TRUE(math_tables_init());
    ASSERT_TRUE(texture_set_init());
    fresh_frame(GRID_FRAME_W);
  }
  void TearDown() override {
    texture_set_release();
    math_tables_release();
    FrameFixture::TearDown();
  }
  void fresh_frame(uint32_t width) {
    make_frame(width, GRID_FRAME_H);
    std::fill(frame.pixels, frame.pixels + frame.pixel_count, UNDRAWN);
  }
};

// A texture whose texel (column, row) is 0x00RRGGBB with red = row, green =
// column and blue = row XOR column: every texel tells where it was read.
inline std::vector<uint32_t> coordinate_texture() {
  std::vector<uint32_t> t(TEX_PIXELS);
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 256; ++c) t[r * 256 + c] = r << 16 | c << 8 | (r ^ c);
  return t;
}

inline std::vector<GridPoint> blank_grid() {
  return std::vector<GridPoint>(GRID_POINTS, GridPoint{});
}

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

inline bool is_finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
