// The block interpolator: the packed versions (SSE2, and the MMX one the DOS
// program takes on processors with MMX) against the plain one, and the
// pixels the interpolation must give.
#include <cstring>

#include "raycast_fixture.h"

namespace {

// (2 b s) >> 16 per byte, for b in 0..255 and s in 0..32,767.
uint32_t scaled(uint32_t texel, int32_t s) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < 32; i += 8) out |= ((2 * ((texel >> i) & 255) * uint32_t(s)) >> 16) << i;
  return out;
}

class GridRender : public RaycastTest {};

std::vector<uint32_t> random_texture(Rng& rng) {
  std::vector<uint32_t> t(TEX_PIXELS);
  for (auto& p : t) {
    const uint32_t r = rng();
    p = (r & 7) == 0 ? ((r >> 3) & 1 ? 0xFFFFFFFFu : 0u) : rng();
  }
  return t;
}

struct RandomGridCase {
  const char* name;
  uint32_t seed;
  uint32_t dark_percent;     // shade 0
  uint32_t garbage_percent;  // shade and blend anywhere in 32 bits
  uint32_t blend_percent;    // on the second surface
  bool smooth;               // neighbouring coordinates close together
};

TEST_F(GridRender, PackedPathsMatchPlainBitForBit) {
  const RandomGridCase cases[] = {
      {"first surface only", 1, 10, 0, 0, false}, {"mostly dark", 2, 70, 0, 30, false},
      {"seams everywhere", 3, 10, 0, 50, true},   {"garbage levels", 4, 10, 40, 50, false},
      {"smooth tunnel-like", 5, 5, 0, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rng rng(c.seed);
    const std::vector<uint32_t> first = random_texture(rng), second = random_texture(rng),
                                other = random_texture(rng);
    std::vector<GridPoint> g = blank_grid();
    uint32_t base_u = rng(), base_v = rng();
    for (uint32_t i = 0; i < GRID_POINTS; ++i) {
      GridPoint& p = g[i];
      const uint32_t roll = rng() % 100;
      if (c.smooth) {
        base_u += rng() % (1u << 27);
        base_v -= rng() % (1u << 27);
        p.first_u = base_u;
        p.first_v = base_v;
        p.second_u = base_u * 3;
        p.second_v = base_v + 0x80000000u;
      } else {
        p.first_u = rng();
        p.first_v = rng();
        p.second_u = rng();
        p.second_v = rng();
      }
      p.shade = roll < c.dark_percent ? 0 : static_cast<int32_t>(rng() % 32768);
      p.blend = rng() % 100 < c.blend_percent ? ((rng() & 1) ? -1 : 0x7FFF) : 0;
      if (rng() % 100 < c.garbage_percent) {
        p.shade = static_cast<int32_t>(rng());
        p.blend = static_cast<int32_t>(rng());
      }
      const uint32_t pick = rng() % 10;
      p.second_tex = pick == 0 ? nullptr : pick < 5 ? second.data() : other.data();
    }
    for (uint32_t width : {320u, 336u}) {
      fresh_frame(width);
      grid_set_target(first.data(), width);
      grid_render_reference(g.data(), frame.pixels);
      const std::vector<uint32_t> plain = pixels();
      fresh_frame(width);
      grid_set_target(first.data(), width);
      grid_render(g.data(), frame.pixels);
      const std::vector<uint32_t> packed = pixels();
      fresh_frame(width);
      grid_set_target(first.data(), width);
      machine_use_mmx(true);
      grid_render(g.data(), frame.pixels);
      machine_use_mmx(false);
      const std::vector<uint32_t> mmx = pixels();
      uint32_t differing = 0, differing_mmx = 0;
      for (size_t i = 0; i < plain.size(); ++i) {
        differing += plain[i] != packed[i];
        differing_mmx += plain[i] != mmx[i];
      }
      EXPECT_EQ(differing, 0u) << "row length " << width;
      EXPECT_EQ(differing_mmx, 0u) << "MMX, row length " << width;
    }
  }
}

TEST_F(GridRender, DarkBlockIsBlackWithoutReadingATexel) {
  // Any read through these addresses would fault.
  const uint32_t* nowhere = reinterpret_cast<const uint32_t*>(uintptr_t{64});
  std::vector<GridPoint> g = blank_grid();
  Rng rng(7);
  for (auto& p : g)
    p = GridPoint{rng(), rng(), 0, nowhere, rng(), rng(), static_cast<int32_t>(rng())};
  for (auto render : {grid_render, grid_render_reference}) {
    fresh_frame(GRID_FRAME_W);
    grid_set_target(nowhere, GRID_FRAME_W);
    render(g.data(), frame.pixels);
    EXPECT_EQ(pixels(), std::vector<uint32_t>(GRID_FRAME_W * GRID_FRAME_H, 0u));
  }
}

TEST_F(GridRender, UniformBlockIsOneTexelScaledByTheShade) {
  struct Case {
    uint32_t texel;
    int32_t shade;
    uint32_t expected;
  } cases[] = {
      {0x00FFFFFFu, 32767, 0x00FEFEFEu},  // 255 -> 254
      {0x00010203u, 32767, 0x00000102u},  // v -> v - 1
      {0xFF808001u, 16384, 0x7F404000u},  // halved, fractions dropped; the top byte too
      {0x00FFFFFFu, 1, 0x00000000u},     {0x00C0FFEEu, 24576, 0x0090BFB2u},
  };
  const std::vector<uint32_t> tex = coordinate_texture();
  for (const auto& c : cases) {
    std::vector<uint32_t> fill(TEX_PIXELS, c.texel);
    std::vector<GridPoint> g = blank_grid();
    // the same coordinates (with a fraction) and shade at all four corners
    set_block(g, 5, 3, GridPoint{0x37A5A5A5u, 0xC2123456u, c.shade, nullptr, 0, 0, 0});
    grid_set_target(fill.data(), GRID_FRAME_W);
    grid_render(g.data(), frame.pixels);
    for (uint32_t y = 24; y < 32; ++y)
      for (uint32_t x = 40; x < 48; ++x)
        ASSERT_EQ(at(x, y), c.expected) << std::hex << c.texel << " at " << x;
    EXPECT_EQ(at(31, 24), 0u);  // a dark neighbour
    // and the texel is the one the coordinates name: column 0x37, row 0xC2
    grid_set_target(tex.data(), GRID_FRAME_W);
    grid_render(g.data(), frame.pixels);
    EXPECT_EQ(at(44, 28), scaled(tex[0xC2 * 256 + 0x37], c.shade));
  }
}

TEST_F(GridRender, CoordinatesWrapWithoutASeam) {
  // Per grid step (8 pixels) the coordinates move by du, dv texels (8.24);
  // start values near the top of the 32-bit range cross 2^32 on the way.
  struct Case {
    const char* name;
    uint32_t u0;
    int64_t du;  // per grid column, 8.24
    uint32_t v0;
    int64_t dv;  // per grid row
  } cases[] = {
      {"one texel a pixel across 2^32", 0xFC000000u, 8ll << 24, 0xFA000000u, 8ll << 24},
      {"half a texel a pixel", 0xFF000000u, 4ll << 24, 0x00800000u, 4ll << 24},
      {"backwards through 0", 0x03000000u, -(8ll << 24), 0x01000000u, -(2ll << 24)},
  };
  const std::vector<uint32_t> tex = coordinate_texture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GridPoint> g = blank_grid();
    for (uint32_t r = 0; r < GRID_H; ++r)
      for (uint32_t col = 0; col < GRID_W; ++col) {
        GridPoint& p = g[r * GRID_W + col];
        p.first_u = static_cast<uint32_t>(c.u0 + c.du * col);
        p.first_v = static_cast<uint32_t>(c.v0 + c.dv * r);
        p.shade = 32767;
      }
    grid_set_target(tex.data(), GRID_FRAME_W);
    grid_render(g.data(), frame.pixels);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < GRID_FRAME_H; ++y)
      for (uint32_t x = 0; x < GRID_FRAME_W; ++x) {
        const uint32_t col = static_cast<uint32_t>((int64_t{c.u0} + c.du * x / 8) >> 24) & 255;
        const uint32_t row = static_cast<uint32_t>((int64_t{c.v0} + c.dv * y / 8) >> 24) & 255;
        wrong += at(x, y) != scaled(tex[row * 256 + col], 32767);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(GridRender, ShadeInterpolatedBelowZeroIsBlackNotWrapped) {
  // shade 5 -> 0 across a block steps by (0 - 5) >> 3 = -1: pixels 6 and 7
  // get -1 and -2, which must saturate to black
  std::vector<uint32_t> white(TEX_PIXELS, 0x00FFFFFFu);
  std::vector<GridPoint> g = blank_grid();
  g[0].shade = g[GRID_W].shade = 5;
  grid_set_target(white.data(), GRID_FRAME_W);
  grid_render(g.data(), frame.pixels);
  EXPECT_EQ(at(5, 0), 0u);
  EXPECT_EQ(at(6, 0), 0u);
  EXPECT_EQ(at(7, 0), 0u);
  // a brighter start: the whole ramp down to the last pixel
  g[0].shade = g[GRID_W].shade = 32000;
  g[1].shade = g[GRID_W + 1].shade = 0;
  grid_render(g.data(), frame.pixels);
  EXPECT_EQ(at(0, 0), scaled(0x00FFFFFFu, 32000));
  EXPECT_EQ(at(7, 0), scaled(0x00FFFFFFu, 32000 - 7 * 4000));
}

// Top corners on the first surface, bottom corners on the second: the weight
// runs 0, 4095, ..., 28665 down the rows.
TEST_F(GridRender, MixedBlockBlendsByTheInterpolatedWeight) {
  struct Case {
    uint32_t a, b;
    int32_t blend;
    uint32_t row7;
  } cases[] = {
      {0x00000000u, 0x00FF8040u, 0x7FFF, 0x00DE6E36u},
      {0x00000000u, 0x00FF8040u, -1, 0x00DE6E36u},  // only the low 15 bits count
      {0x00000000u, 0x00FF8040u, 0x12347FFF, 0x00DE6E36u},
      {0x00FF8040u, 0x00000000u, 0x7FFF, 0x001E0F07u},  // B < A: the product floors down
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> ta(TEX_PIXELS, c.a), tb(TEX_PIXELS, c.b);
    std::vector<GridPoint> g = blank_grid();
    const GridPoint top{0, 0, 32767, tb.data(), 0, 0, 0};
    GridPoint bottom = top;
    bottom.blend = c.blend;
    g[0] = g[1] = top;
    g[GRID_W] = g[GRID_W + 1] = bottom;
    for (auto render : {grid_render, grid_render_reference}) {
      grid_set_target(ta.data(), GRID_FRAME_W);
      render(g.data(), frame.pixels);
      for (uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(at(x, 0), scaled(c.a, 32767)) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(at(x, 7), c.row7) << std::hex << c.a << " " << c.b;
      }
    }
  }
}

TEST_F(GridRender, SecondSurfaceReadsTopLeftsTextureAtTheSecondCoordinates) {
  const std::vector<uint32_t> coords = coordinate_texture();
  std::vector<uint32_t> first(TEX_PIXELS, 0x00FF0000u), stray(TEX_PIXELS, 0x0000FF00u);
  std::vector<GridPoint> g = blank_grid();
  set_block(
      g, 2, 2,
      GridPoint{0x11000000u, 0x22000000u, 32767, coords.data(), 0x40000000u, 0x90000000u, -1});
  g[2 * GRID_W + 3].second_tex = stray.data();  // other corners' textures are not read
  grid_set_target(first.data(), GRID_FRAME_W);
  grid_render(g.data(), frame.pixels);
  EXPECT_EQ(at(20, 20), scaled(coords[0x90 * 256 + 0x40], 32767));

  // without a second texture the block falls back to the first surface
  for (uint32_t dy = 0; dy < 2; ++dy)
    for (uint32_t dx = 0; dx < 2; ++dx) g[(2 + dy) * GRID_W + 2 + dx].second_tex = nullptr;
  grid_render(g.data(), frame.pixels);
  EXPECT_EQ(at(20, 20), scaled(0x00FF0000u, 32767));
}

TEST_F(GridRender, WithoutATargetTheFrameIsBlack) {
  std::vector<GridPoint> g = blank_grid();
  for (auto& p : g) p.shade = 32767;
  grid_set_target(nullptr, GRID_FRAME_W);
  grid_render(g.data(), frame.pixels);
  EXPECT_EQ(pixels(), std::vector<uint32_t>(GRID_FRAME_W * GRID_FRAME_H, 0u));
}

TEST_F(GridRender, WiderFrameKeepsItsColumnsBeyond320) {
  fresh_frame(400);
  std::vector<uint32_t> white(TEX_PIXELS, 0x00FFFFFFu);
  std::vector<GridPoint> g = blank_grid();
  for (auto& p : g) p.shade = 32767;
  grid_set_target(white.data(), 400);
  grid_render(g.data(), frame.pixels);
  for (uint32_t y = 0; y < GRID_FRAME_H; ++y) {
    EXPECT_EQ(at(0, y), 0x00FEFEFEu);
    EXPECT_EQ(at(319, y), 0x00FEFEFEu);
    EXPECT_EQ(at(320, y), UNDRAWN);
    EXPECT_EQ(at(399, y), UNDRAWN);
  }
}

TEST(GridNumbers, RoundWrapIsNearestEvenModulo2To32) {
  struct Case {
    double x;
    uint32_t expected;
  } cases[] = {
      {0.5, 0u},
      {1.5, 2u},
      {-1.5, 0xFFFFFFFEu},
      {-0.4, 0u},
      {2147483648.0, 0x80000000u},  // 2^31: the wrap, not an overflow
      {-2147483648.0, 0x80000000u},
      {4294967296.5, 0u},  // 2^32 + 0.5: even
      {4294967297.5, 2u},
      {1e20, 0x63100000u},  // 10^20 modulo 2^32
      {-1e300, 0u},         // a multiple of 2^32
      {NAN, 0u},
      {INFINITY, 0u},
      {-INFINITY, 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(round_wrap32(c.x), c.expected) << c.x;
}

TEST(GridNumbers, ShadeFallsWithDistanceAndStopsAtZero) {
  struct Case {
    int32_t level;
    double loss, t;
    int32_t expected;
  } cases[] = {
      {32767, 7000, 0.0, 32767},  {32767, 7000, 1.0, 25767},  {32767, 7000, 4.68, 7},
      {32767, 7000, 4.681, 0},    {32767, 5000, 6.5534, 0},   {32767, 5000, 6.5, 267},
      {32767, 20000, 1.0, 12767}, {32767, 7000, 1e12, 0},  // far beyond any integer: no conversion
                                                           // at all
      {32767, 7000, NAN, 0},      {32767, 7000, INFINITY, 0}, {0, 7000, 0.5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_shade(c.level, c.loss, c.t), c.expected) << c.t;
}

}  // namespace
