// The animated noise: palette, random draws, octave advance and the forward-
// differenced renderer against two oracles (a plain scalar copy of the
// integer scheme, exact; and a direct bicubic evaluation, approximate).
#include <bit>
#include <cmath>
#include <cstring>

#include "display/ds32.h"
#include "image2d/blit.h"
#include "texture_fixture.h"

namespace {

// The generator as documented: seed, multiplier, rotate right 17, high word.
struct RngModel {
  uint32_t state = 0x9545EF2A;
  uint32_t next(uint32_t n) {
    uint32_t x = state * 0x2AF12D77u;
    state = (x >> 17) | (x << 15);
    return static_cast<uint32_t>((uint64_t{state} * n) >> 32);
  }
  float control_value() { return static_cast<float>((int32_t(next(260)) - 130 + 256) * 65536); }
};

double catmull_rom(double p0, double p1, double p2, double p3, double t) {
  return p1 + 0.5 * t * (p2 - p0) + 0.5 * t * t * (2 * p0 - 5 * p1 + 4 * p2 - p3) +
         0.5 * t * t * t * (-p0 + 3 * p1 - 3 * p2 + p3);
}

// The lattice values (16.16) octave k is drawn from at its current phase.
std::vector<int32_t> lattice_of(uint32_t k) {
  const NoiseOctave& o = noise_octave(k);
  std::vector<int32_t> grid(o.cell_count);
  for (uint32_t c = 0; c < o.cell_count; ++c) {
    const float* p = o.control_values + 4 * c;
    double v = double{p[1]} + double{o.coef_t} * (double{p[2]} - p[0]) +
               double{o.coef_t2} * (2.0 * p[0] - 5.0 * p[1] + 4.0 * p[2] - p[3]) +
               double{o.coef_t3} * (-double{p[0]} + 3.0 * p[1] - 3.0 * p[2] + p[3]);
    grid[c] = static_cast<int32_t>(std::lrint(v));
  }
  return grid;
}

// Scalar oracle of the renderer: one pixel at a time, plain byte saturation.
struct Diffs {
  int32_t d1, d2, d3;
};
Diffs diffs_of(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int s) {
  int32_t q0 = int32_t(uint32_t(p0) >> 1), q1 = int32_t(uint32_t(p1) >> 1);
  int32_t q2 = int32_t(uint32_t(p2) >> 1), q3 = int32_t(uint32_t(p3) >> 1);
  int32_t c1 = q2 - q0, c2 = 2 * q0 - 5 * q1 + 4 * q2 - q3, c3 = 3 * (q1 - q2) - q0 + q3;
  return {(c1 >> s) + (c2 >> 2 * s) + (c3 >> 3 * s), 2 * (c2 >> 2 * s) + ((3 * c3) >> (3 * s - 1)),
          (3 * c3) >> (3 * s - 1)};
}

// The walks of the oracle over a (256 n)^2 texture, octave after octave:
// lattice values widened by `widen` bits into Values, differences(p0, p1,
// p2, p3, cell) per cell, palette index (v >> shift) & 511.
template <typename Value, typename Differences>
std::vector<uint32_t> scalar_walks(int n, int widen, int shift, Differences differences) {
  const int size = 256 * n;
  std::vector<uint32_t> out(size_t(size) * size, 0);
  std::vector<uint32_t> pal(noise_palette, noise_palette + NOISE_PALETTE_ENTRIES);
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    const int L = 4 << k, cell = size / L;
    std::vector<int32_t> g = lattice_of(k);
    for (int j = 0; j < L; ++j) {
      std::vector<Value> cv(L);
      std::vector<decltype(differences(Value{}, Value{}, Value{}, Value{}, cell))> cd(L);
      for (int i = 0; i < L; ++i) {
        auto at = [&](int row) { return Value(g[((row + L) % L) * L + i]) * (Value{1} << widen); };
        cv[i] = at(j);
        cd[i] = differences(at(j - 1), at(j), at(j + 1), at(j + 2), cell);
      }
      for (int r = 0; r < cell; ++r) {
        for (int i = 0; i < L; ++i) {
          auto col = [&](int c) { return cv[(c + L) % L]; };
          Value v = col(i);
          auto d = differences(col(i - 1), col(i), col(i + 1), col(i + 2), cell);
          for (int p = 0; p < cell; ++p) {
            uint32_t& px = out[size_t(j * cell + r) * size + i * cell + p];
            px = add_bytes_saturated(px, pal[(v >> shift) & 511]);
            v += d.d1;
            d.d1 += d.d2;
            d.d2 += d.d3;
          }
        }
        for (int i = 0; i < L; ++i) {
          cv[i] += cd[i].d1;
          cd[i].d1 += cd[i].d2;
          cd[i].d2 += cd[i].d3;
        }
      }
    }
    for (uint32_t& e : pal) e = (e >> 1) & 0x7F7F7F;
  }
  return out;
}

std::vector<uint32_t> scalar_noise() {
  return scalar_walks<int32_t>(1, 0, 16, [](int32_t p0, int32_t p1, int32_t p2, int32_t p3, int cell) {
    return diffs_of(p0, p1, p2, p3, std::countr_zero(unsigned(cell)));
  });
}

// Scalar oracle of the renderer at render scale n: the same walks in 64-bit
// words with 24 more fraction bits, differences from doubles rounded to
// nearest, octave after octave over the whole texture.
struct WideDiffs {
  int64_t d1, d2, d3;
};
WideDiffs wide_diffs_of(int64_t p0, int64_t p1, int64_t p2, int64_t p3, int cell) {
  const double q0 = 0.5 * double(p0), q1 = 0.5 * double(p1), q2 = 0.5 * double(p2), q3 = 0.5 * double(p3);
  const double h = 1.0 / cell;
  const double c1 = (q2 - q0) * h;
  const double c2 = (2 * q0 - 5 * q1 + 4 * q2 - q3) * h * h;
  const double c3 = (3 * (q1 - q2) - q0 + q3) * h * h * h;
  return {std::llrint(c1 + c2 + c3), std::llrint(2 * c2 + 6 * c3), std::llrint(6 * c3)};
}

std::vector<uint32_t> scalar_noise_scaled(int n) { return scalar_walks<int64_t>(n, 24, 40, wide_diffs_of); }

// Direct bicubic evaluation per pixel: what the forward differences stand for.
std::vector<uint32_t> bicubic_noise() {
  std::vector<uint32_t> out(TEX_PIXELS, 0);
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    const int L = 4 << k, cell = 256 / L;
    std::vector<int32_t> g = lattice_of(k);
    auto at = [&](int row, int col) { return double(g[((row + L) % L) * L + (col + L) % L]); };
    for (int y = 0; y < 256; ++y) {
      for (int x = 0; x < 256; ++x) {
        int j = y / cell, i = x / cell;
        double ty = double(y % cell) / cell, tx = double(x % cell) / cell;
        double c[4];
        for (int n = 0; n < 4; ++n) {
          int col = i - 1 + n;
          c[n] = catmull_rom(at(j - 1, col), at(j, col), at(j + 1, col), at(j + 2, col), ty);
        }
        double v = catmull_rom(c[0], c[1], c[2], c[3], tx);
        uint32_t index = static_cast<uint32_t>(std::floor(v / 65536.0)) & 511;
        uint32_t e = noise_palette[index];
        e = rgb(red_of(e) >> k, green_of(e) >> k, blue_of(e) >> k);
        out[y * 256 + x] = add_bytes_saturated(out[y * 256 + x], e);
      }
    }
  }
  return out;
}

TEST_F(TextureSet, PaletteRampsMeetDarkInTheMiddle) {
  struct Case {
    uint32_t index, pixel;
  } cases[] = {{0, rgb(255, 255, 0)},   {100, rgb(155, 155, 0)}, {255, 0},
               {256, 0},                {300, rgb(44, 0, 44)},   {511, rgb(255, 0, 255)}};
  for (const Case& c : cases) EXPECT_EQ(noise_palette[c.index], c.pixel) << c.index;
}

TEST_F(TextureSet, OctavesStartAtPhaseZeroWithSeededControlValues) {
  RngModel rng;
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    const NoiseOctave& o = noise_octave(k);
    EXPECT_EQ(o.lattice_w, 4u << k);
    EXPECT_EQ(o.lattice_h, 4u << k);
    EXPECT_EQ(o.cell_count, o.lattice_w * o.lattice_h);
    EXPECT_FLOAT_EQ(o.speed, 0.004f * float(1 << k));
    EXPECT_EQ(o.phase, 0.0f);
    for (uint32_t v = 0; v < 4 * o.cell_count; ++v) {
      ASSERT_EQ(o.control_values[v], rng.control_value()) << "octave " << k << " value " << v;
    }
  }
  // Every value lies in 126 .. 385 (16.16).
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    for (float v : control_values_of(k)) {
      EXPECT_GE(v, 126.0f * 65536.0f);
      EXPECT_LE(v, 385.0f * 65536.0f);
    }
  }
  // The generator continues where the octaves left it.
  EXPECT_EQ(rng_next(1000), rng.next(1000));
}

TEST_F(TextureSet, ZeroDeltaGivesTheSameNoiseEveryTime) {
  noise_render();
  std::vector<uint32_t> first = copy_of(tex_noise);
  std::vector<float> values = control_values_of(3);
  for (int n = 0; n < 3; ++n) {
    noise_render();
    ASSERT_EQ(copy_of(tex_noise), first) << "render " << n;
  }
  EXPECT_EQ(control_values_of(3), values);
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) EXPECT_EQ(noise_octave(k).phase, 0.0f);
  // Not blank: all four octaves leave their mark.
  uint32_t distinct = 0;
  for (uint32_t n = 1; n < TEX_PIXELS; ++n) distinct += first[n] != first[n - 1];
  EXPECT_GT(distinct, TEX_PIXELS / 2);
}

TEST_F(TextureSet, LargeDeltaAdvancesAnOctaveTwiceInCellOrder) {
  RngModel rng;
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    for (uint32_t v = 0; v < 4 * noise_octave(k).cell_count; ++v) rng.control_value();
  }
  std::vector<float> before = control_values_of(0);
  // Octave 0 reaches 2.2 (two advances); the faster ones 4.4, 8.8 and 17.6.
  frame_delta = 550.0f;
  noise_render();

  const NoiseOctave& o = noise_octave(0);
  std::vector<float> first(o.cell_count), second(o.cell_count);
  for (float& v : first) v = rng.control_value();
  for (float& v : second) v = rng.control_value();
  for (uint32_t c = 0; c < o.cell_count; ++c) {
    const float* p = o.control_values + 4 * c;
    EXPECT_EQ(p[0], before[4 * c + 2]) << c;
    EXPECT_EQ(p[1], before[4 * c + 3]) << c;
    EXPECT_EQ(p[2], first[c]) << c;
    EXPECT_EQ(p[3], second[c]) << c;
  }
  EXPECT_NEAR(o.phase, 0.2f, 1e-5f);
  const uint32_t advances[] = {2, 4, 8, 17};
  for (uint32_t k = 1; k < NOISE_OCTAVES; ++k) {
    EXPECT_GE(noise_octave(k).phase, 0.0f);
    EXPECT_LT(noise_octave(k).phase, 1.0f);
    for (uint32_t a = 0; a < advances[k] * noise_octave(k).cell_count; ++a) rng.control_value();
  }
  // Nothing else drew: the generator is exactly where the model is.
  EXPECT_EQ(rng_next(1u << 31), rng.next(1u << 31));
}

TEST_F(TextureSet, RendererMatchesScalarOracleAtSeveralPhases) {
  const float deltas[] = {0.0f, 1.0f, 37.5f, 0.3f, 90.0f};
  for (float d : deltas) {
    frame_delta = d;
    noise_render();
    ASSERT_EQ(copy_of(tex_noise), scalar_noise()) << "after delta " << d;
  }
}

// Ramp palettes are summed without look-ups, any other palette is looked up:
// both must give the oracle's pixels.
TEST_F(TextureSet, RendererMatchesScalarOracleForOtherPalettes) {
  struct Case {
    const char* name;
    void (*change)(uint32_t& entry, uint32_t index);
  } cases[] = {
      {"ramps in other bytes", [](uint32_t& e, uint32_t) { e = (e & 0xFF) | (e >> 8 & 0xFF00) | (e << 8 & 0xFF0000); }},
      {"one ramp per byte", [](uint32_t& e, uint32_t i) { e = i < 256 ? 255 - i : (i - 256) << 16; }},
      {"one entry off a ramp", [](uint32_t& e, uint32_t i) { e += i == 300 ? 1 : 0; }},
      {"top byte set", [](uint32_t& e, uint32_t i) { e |= i == 0 ? 0xFF000000u : 0; }},
      {"no ramps", [](uint32_t& e, uint32_t i) { e = (i * 0x9E3779B9u) >> 8; }},
  };
  const std::vector<uint32_t> usual(noise_palette, noise_palette + NOISE_PALETTE_ENTRIES);
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < NOISE_PALETTE_ENTRIES; ++i) {
      noise_palette[i] = usual[i];
      c.change(noise_palette[i], i);
    }
    frame_delta = 37.5f;
    noise_render();
    ASSERT_EQ(copy_of(tex_noise), scalar_noise()) << c.name;
  }
}

TEST_F(TextureSet, RendererFollowsTheBicubicSurface) {
  const float deltas[] = {0.0f, 23.0f};
  for (float d : deltas) {
    frame_delta = d;
    noise_render();
    std::vector<uint32_t> want = bicubic_noise();
    uint32_t worst = 0, exact = 0;
    for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
      uint32_t a = tex_noise[n], b = want[n];
      uint32_t diff = 0;
      for (uint32_t sh = 0; sh < 24; sh += 8) {
        int32_t e = int32_t((a >> sh) & 255) - int32_t((b >> sh) & 255);
        diff = std::max(diff, uint32_t(std::abs(e)));
      }
      worst = std::max(worst, diff);
      exact += diff == 0;
    }
    // Truncating shifts cost at most about one palette step per octave.
    EXPECT_LE(worst, 4u) << "after delta " << d;
    EXPECT_GT(exact, TEX_PIXELS * 3 / 4) << "after delta " << d;
  }
}

TEST_F(TextureSet, RenderPicksUpPaletteChanges) {
  noise_render();
  std::vector<uint32_t> before = copy_of(tex_noise);
  // Red and green exchanged: yellow stays, magenta turns cyan.
  for (uint32_t& e : noise_palette) e = (e & 0xFF) | (e >> 8 & 0xFF00) | (e << 8 & 0xFF0000);
  noise_render();
  uint32_t changed = 0;
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    uint32_t a = before[n], b = tex_noise[n];
    EXPECT_EQ(red_of(b), green_of(a));
    EXPECT_EQ(green_of(b), red_of(a));
    EXPECT_EQ(blue_of(b), blue_of(a));
    changed += a != b;
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace

namespace {

// The plasma at render scale n: the octaves move exactly as noise_render
// moves them; where every octave has a lattice node (each 64th pixel at 1x,
// each 64n-th at n x) the pixel is the 1x pixel exactly, and pixel (n x,
// n y) stays next to the 1x pixel (x, y) everywhere.
TEST_F(TextureSet, ScaledNoiseIsTheSameSurfaceAtFinerPositions) {
  const float deltas[] = {0.0f, 23.0f, 90.0f};
  for (uint32_t n = 2; n <= NOISE_MAX_SCALE; ++n) {
    texture_set_release();
    ASSERT_TRUE(texture_set_init());
    std::vector<uint32_t> ones[3];
    std::vector<float> phases;
    for (int i = 0; i < 3; ++i) {
      frame_delta = deltas[i];
      noise_render();
      ones[i] = copy_of(tex_noise);
      for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) phases.push_back(noise_octave(k).phase);
    }
    texture_set_release();
    ASSERT_TRUE(texture_set_init());
    const uint32_t size = TEX_SIZE * n;
    std::vector<uint32_t> big(size * size);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << n << "x after delta " << deltas[i]);
      frame_delta = deltas[i];
      ASSERT_TRUE(noise_render_scaled(n, big.data()));
      for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) EXPECT_EQ(noise_octave(k).phase, phases[i * 4 + k]);
      const std::vector<uint32_t>& one = ones[i];
      for (uint32_t y = 0; y < TEX_SIZE; y += 64)
        for (uint32_t x = 0; x < TEX_SIZE; x += 64)
          ASSERT_EQ(big[(y * n) * size + x * n], one[y * TEX_SIZE + x]) << x << "," << y;
      // Everywhere else the same positions differ only by the rounding of
      // the steps: within a few levels, but for the rare pixel whose index
      // crosses the palette's wrap from magenta to yellow.
      uint32_t close = 0;
      double total = 0;
      for (uint32_t y = 0; y < TEX_SIZE; ++y)
        for (uint32_t x = 0; x < TEX_SIZE; ++x) {
          const uint32_t a = big[(y * n) * size + x * n], b = one[y * TEX_SIZE + x];
          uint32_t diff = 0;
          for (uint32_t sh = 0; sh < 24; sh += 8)
            diff = std::max(diff, uint32_t(std::abs(int32_t((a >> sh) & 255) - int32_t((b >> sh) & 255))));
          close += diff <= 4;
          total += diff;
        }
      EXPECT_GE(close, TEX_PIXELS * 99 / 100);
      EXPECT_LT(total / TEX_PIXELS, 1.0);
    }
  }
  EXPECT_FALSE(noise_render_scaled(0, nullptr));
  EXPECT_FALSE(noise_render_scaled(NOISE_MAX_SCALE + 1, nullptr));
}

}  // namespace

namespace {

// Every scale, at several phases and with ramp and other palettes, against
// the scalar oracle of the scaled scheme, pixel for pixel.
TEST_F(TextureSet, ScaledRendererMatchesScalarOracle) {
  struct Case {
    const char* name;
    float delta;
    void (*change)(uint32_t& entry, uint32_t index);
  } cases[] = {
      {"usual ramps", 0.0f, [](uint32_t&, uint32_t) {}},
      {"usual ramps, later", 90.0f, [](uint32_t&, uint32_t) {}},
      {"red and green exchanged", 37.5f, [](uint32_t& e, uint32_t) { e = (e & 0xFF) | (e >> 8 & 0xFF00) | (e << 8 & 0xFF0000); }},
      {"no ramps", 0.3f, [](uint32_t& e, uint32_t i) { e = (i * 0x9E3779B9u) >> 8; }},
  };
  const std::vector<uint32_t> usual(noise_palette, noise_palette + NOISE_PALETTE_ENTRIES);
  for (uint32_t n = 2; n <= NOISE_MAX_SCALE; ++n) {
    std::vector<uint32_t> big(TEX_PIXELS * n * n);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << n << "x, " << c.name);
      for (uint32_t i = 0; i < NOISE_PALETTE_ENTRIES; ++i) {
        noise_palette[i] = usual[i];
        c.change(noise_palette[i], i);
      }
      frame_delta = c.delta;
      ASSERT_TRUE(noise_render_scaled(n, big.data()));
      ASSERT_EQ(big, scalar_noise_scaled(int(n)));
    }
  }
}

}  // namespace

namespace {

// Straight into the frame: the picture the texture and texture_to_frame_sized
// make, the octaves moved alike; a frame the texture cannot cover is left
// alone and the octaves are not moved.
TEST_F(TextureSet, ScaledNoiseStraightIntoTheFrameIsTheTextureLaidThere) {
  struct Case {
    uint32_t n, width, height, origin;
    bool drawn;
  } cases[] = {{2, 640, 480, 0, true},    {3, 960, 720, 0, true},    {4, 1280, 960, 0, true},
               {4, 1707, 960, 0, true},   {2, 512, 512, 0, true},    {2, 864, 480, 112, true},
               {4, 1728, 960, 224, true}, {2, 640, 480, 128, true},  {2, 640, 480, 512 + 3, true},
               {2, 640, 513, 0, false},   {2, 511, 480, 0, false},   {2, 640, 480, 129, false},
               {5, 1600, 1200, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << "x into " << c.width << " x " << c.height << " from " << c.origin);
    std::vector<uint32_t> pixels(size_t(c.width) * c.height, 0xABCDEFu);
    std::vector<uint32_t*> rows(c.height);
    for (uint32_t y = 0; y < c.height; ++y) rows[y] = pixels.data() + size_t(y) * c.width;
    frame = FrameBuffer{pixels.data(), rows.data(), c.width, c.height, c.width * 4, c.width * c.height};
    frame_delta = 23.0f;
    const float phase = noise_octave(3).phase;
    ASSERT_EQ(noise_render_scaled_to_frame(c.n, c.origin), c.drawn);
    if (!c.drawn) {
      EXPECT_EQ(noise_octave(3).phase, phase);
      EXPECT_EQ(pixels, std::vector<uint32_t>(pixels.size(), 0xABCDEFu));
      continue;
    }
    const std::vector<uint32_t> direct = pixels;
    // The same moment again through the texture.
    texture_set_release();
    ASSERT_TRUE(texture_set_init());
    std::vector<uint32_t> texture(TEX_PIXELS * c.n * c.n);
    ASSERT_TRUE(noise_render_scaled(c.n, texture.data()));
    texture_to_frame_sized(texture.data(), TEX_SIZE * c.n, c.origin);
    EXPECT_EQ(direct, pixels);
    texture_set_release();
    ASSERT_TRUE(texture_set_init());
  }
  frame = FrameBuffer{};
}

}  // namespace
