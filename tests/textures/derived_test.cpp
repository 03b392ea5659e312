// The derived textures (light map, swirl, colour transforms, bump lighting),
// the set's failure paths, and an optional picture of all seven.
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "host/export/png.h"
#include "texture_fixture.h"

namespace {

int32_t squared_radius(uint32_t n) {
  int32_t x = int32_t(n & 255) - 128, y = int32_t(n >> 8) - 128;
  return x * x + y * y;
}

TEST_F(TextureSet, LightMapIsBlackFromRadius127AndGreyInside) {
  EXPECT_EQ(tex_light[0], 0u);
  EXPECT_EQ(tex_light[255], 0u);
  EXPECT_EQ(tex_light[255 * 256], 0u);
  EXPECT_EQ(tex_light[255 * 256 + 255], 0u);
  EXPECT_EQ(tex_light[128 * 256 + 128], rgb(254, 254, 254));
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    uint32_t p = tex_light[n];
    if (squared_radius(n) >= 127 * 127) {
      ASSERT_EQ(p, 0u) << "pixel " << n;
    } else {
      ASSERT_GT(p, 0u) << "pixel " << n;
      ASSERT_EQ(p, rgb(blue_of(p), blue_of(p), blue_of(p))) << "pixel " << n;
    }
  }
  // Darker outwards along a radius: centre to the right edge.
  for (uint32_t x = 129; x < 256; ++x) {
    EXPECT_LE(tex_light[128 * 256 + x], tex_light[128 * 256 + x - 1]) << x;
  }
}

TEST_F(TextureSet, SwirlKeepsOutsidePixelsAndTurnsTheInside) {
  // Each source pixel holds its own index, so dst tells where it sampled.
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) tex_tint_a[n] = n;
  swirl_texture(tex_tint_a, tex_swirl);
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    uint32_t from = tex_swirl[n];
    if (squared_radius(n) > 127 * 127) {
      ASSERT_EQ(from, n) << "outside pixel moved";
      continue;
    }
    // A turn about the centre keeps the radius (up to rounding).
    double r = std::sqrt(double(squared_radius(n)));
    ASSERT_NEAR(std::sqrt(double(squared_radius(from))), r, 1.0) << "pixel " << n;
  }
  EXPECT_EQ(tex_swirl[128 * 256 + 128], 128u * 256 + 128);
  // The turn angle: about 3 radians near the centre, about none near radius
  // 127, counter-clockwise in (x, y) from the destination to the source.
  struct Case {
    int32_t radius;
    double angle;
  } cases[] = {{10, 3.0 * std::pow(std::sin(117 * 0.0122718), 2)},
               {60, 3.0 * std::pow(std::sin(67 * 0.0122718), 2)},
               {120, 3.0 * std::pow(std::sin(7 * 0.0122718), 2)}};
  for (const Case& c : cases) {
    uint32_t from = tex_swirl[128 * 256 + 128 + uint32_t(c.radius)];
    double fx = double(from & 255) - 128, fy = double(from >> 8) - 128;
    double turned = std::atan2(fy, fx);
    if (turned < 0) turned += 2 * std::numbers::pi;
    EXPECT_NEAR(turned, c.angle, 1.5 / c.radius) << "radius " << c.radius;
  }
}

TEST_F(TextureSet, ColourTransformsRoundThroughFloatAndClamp) {
  struct Case {
    const float* xform;
    uint32_t in, out;
    const char* what;
  } cases[] = {
      {COLOR_XFORM_A, rgb(0, 0, 0), rgb(10, 5, 60), "A on black: the translation"},
      {COLOR_XFORM_A, rgb(15, 0, 0), rgb(12, 5, 75), "11.5 rounds to even 12"},
      {COLOR_XFORM_A, rgb(25, 0, 0), rgb(12, 5, 85), "12.5 as a float rounds to even 12"},
      {COLOR_XFORM_A, rgb(0, 255, 255), rgb(255, 255, 60), "clamped at 255"},
      {COLOR_XFORM_A, rgb(10, 20, 30), rgb(31, 39, 70), "a mixed pixel"},
      {COLOR_XFORM_B, rgb(0, 0, 0), rgb(20, 20, 20), "B on black"},
      {COLOR_XFORM_B, rgb(255, 255, 255), rgb(255, 255, 255), "B on white"},
      {COLOR_XFORM_B, rgb(100, 0, 0), rgb(30, 130, 30), "B mixes red into green"},
  };
  for (const Case& c : cases) {
    for (uint32_t n = 0; n < TEX_PIXELS; ++n) tex_noise[n] = c.in;
    tex_noise[TEX_PIXELS - 1] |= 0xFF000000;  // bits 24-31 are not colour
    color_xform_texture(c.xform, tex_noise, tex_tint_a);
    EXPECT_EQ(tex_tint_a[0], c.out) << c.what;
    EXPECT_EQ(tex_tint_a[TEX_PIXELS - 1], c.out) << c.what;
  }
}

TEST_F(TextureSet, BumpAddsHalfTheLightAtTheSlopeOffset) {
  // Flat: no slope, so every pixel takes the light right under it.
  const uint32_t grey = rgb(100, 100, 100);
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) tex_swirl[n] = grey;
  bump_light_texture(tex_swirl, tex_swirl_bump);
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    ASSERT_EQ(tex_tint_b[n], 500u) << "height map in the scratch texture";
    ASSERT_EQ(tex_swirl_bump[n], add_bytes_saturated(grey, (tex_light[n] >> 1) & 0x7F7F7F));
  }
  EXPECT_EQ(tex_swirl_bump[128 * 256 + 128], rgb(227, 227, 227));

  // One raised pixel at (x, y) = (100, 60): its height 5 * 200 = 1000, low
  // byte 232, against 500 (low byte 244) around it. The pixel itself slopes
  // down both ways: d = 232 - 244 = -12 -> 244, so it samples 244 rows down
  // and 244 columns on. Its left and upper neighbours slope up by 12.
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) tex_swirl[n] = grey;
  const uint32_t at = 60 * 256 + 100;
  tex_swirl[at] = rgb(200, 200, 200);
  bump_light_texture(tex_swirl, tex_swirl_bump);
  auto lit = [](uint32_t src, uint32_t m) {
    return add_bytes_saturated(src, (tex_light[m & 0xFFFF] >> 1) & 0x7F7F7F);
  };
  EXPECT_EQ(tex_swirl_bump[at], lit(rgb(200, 200, 200), at + 256 * 244 + 244));
  EXPECT_EQ(tex_swirl_bump[at - 1], lit(grey, at - 1 + 12));
  EXPECT_EQ(tex_swirl_bump[at - 256], lit(grey, at - 256 + 256 * 12));
  EXPECT_EQ(tex_swirl_bump[at + 1], lit(grey, at + 1));
  // A slope at the right edge carries into the next row (one 16-bit sum).
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) tex_swirl[n] = grey;
  tex_swirl[70 * 256] = rgb(104, 104, 104);  // (0, 70): height 520 vs 500
  bump_light_texture(tex_swirl, tex_swirl_bump);
  EXPECT_EQ(tex_swirl_bump[70 * 256 + 255], lit(grey, 70 * 256 + 255 + 236));
  EXPECT_EQ(tex_swirl_bump[69 * 256], lit(grey, 69 * 256 + 256 * 236));
}

TEST_F(TextureSet, StartUpOrderLeavesDerivedTexturesOfTheFirstNoise) {
  texture_build_derived();
  // The centre is lit: the bump versions are brighter there than their sources.
  uint32_t c = 128 * 256 + 128;
  EXPECT_GT(green_of(tex_tint_a_bump[c]) + blue_of(tex_tint_a_bump[c]),
            green_of(tex_tint_a[c]) + blue_of(tex_tint_a[c]));
  // tex_tint_b no longer holds a height map but the transform (top byte 0,
  // every channel at least the translation 20).
  for (uint32_t n = 0; n < TEX_PIXELS; n += 97) {
    uint32_t p = tex_tint_b[n];
    ASSERT_EQ(p >> 24, 0u);
    ASSERT_GE(red_of(p), 20u);
    ASSERT_GE(green_of(p), 20u);
    ASSERT_GE(blue_of(p), 20u);
  }
}

// Pictures for a person to judge, written only when asked:
// TEXTURE_PNG_DIR=<dir> test_textures --gtest_filter=*Pictures*
TEST_F(TextureSet, PicturesForAPerson) {
  const char* dir = std::getenv("TEXTURE_PNG_DIR");
  if (dir == nullptr) GTEST_SKIP() << "TEXTURE_PNG_DIR not set";
  texture_build_derived();
  const uint32_t* textures[TEX_COUNT] = {tex_noise,      tex_light,  tex_swirl,      tex_tint_b,
                                         tex_swirl_bump, tex_tint_a, tex_tint_a_bump};
  // Two rows of four: noise, light, swirl, tint B / swirl bump, tint A, tint A
  // bump, and the noise 60 time units later.
  std::vector<uint32_t> sheet(4 * 256 * 2 * 256, 0);
  auto place = [&](const uint32_t* t, uint32_t slot) {
    for (uint32_t y = 0; y < 256; ++y) {
      for (uint32_t x = 0; x < 256; ++x) {
        sheet[((slot / 4) * 256 + y) * 1024 + (slot % 4) * 256 + x] = t[y * 256 + x];
      }
    }
  };
  for (uint32_t i = 0; i < TEX_COUNT; ++i) place(textures[i], i);
  frame_delta = 60.0f;
  noise_render();
  place(tex_noise, 7);
  std::string error;
  ASSERT_TRUE(png_write(std::string(dir) + "/textures.png", sheet.data(), 1024, 512, 1024, &error))
      << error;
  // A strip of noise frames one second (70 units) apart.
  std::vector<uint32_t> strip(4 * 256 * 256, 0);
  frame_delta = 70.0f;
  for (uint32_t f = 0; f < 4; ++f) {
    noise_render();
    for (uint32_t y = 0; y < 256; ++y) {
      for (uint32_t x = 0; x < 256; ++x) strip[y * 1024 + f * 256 + x] = tex_noise[y * 256 + x];
    }
  }
  ASSERT_TRUE(png_write(std::string(dir) + "/noise_frames.png", strip.data(), 1024, 256, 1024,
                        &error))
      << error;
}

class TextureSetFailure : public ::testing::Test {
 protected:
  void SetUp() override { machine_init(); }
  void TearDown() override { texture_set_release(); }

  // Leaves exactly `free_bytes` of data free in the extended heap (in one
  // block) and nothing in the low heap.
  static void leave_free(uint32_t free_bytes) {
    ASSERT_NE(mem_alloc_low(mem_largest_free_low()), nullptr);
    ASSERT_NE(mem_alloc(mem_largest_free_high() - free_bytes - 8), nullptr);
    ASSERT_EQ(mem_largest_free_high(), free_bytes);
  }
};

TEST_F(TextureSetFailure, NoRoomForTheTextureBlock) {
  leave_free(TEX_BYTES * TEX_COUNT - 8);
  uint32_t used = heap_used_bytes(HEAP_HIGH);
  EXPECT_FALSE(texture_set_init());
  EXPECT_EQ(last_error, ERR_NO_MEMORY);
  EXPECT_EQ(tex_noise, nullptr);
  texture_set_release();
  texture_set_release();
  EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used);
}

TEST_F(TextureSetFailure, NoRoomForTheThirdOctaveReleasesTheRest) {
  // The block and octaves 0 (16 cells) and 1 (64 cells), each with a header.
  leave_free(TEX_BYTES * TEX_COUNT + 8 + 16 * 16 + 8 + 16 * 64);
  uint32_t used = heap_used_bytes(HEAP_HIGH);
  EXPECT_FALSE(texture_set_init());
  EXPECT_EQ(last_error, ERR_NO_MEMORY);
  EXPECT_NE(noise_octave(1).control_values, nullptr);
  EXPECT_EQ(noise_octave(2).control_values, nullptr);
  texture_set_release();
  EXPECT_EQ(noise_octave(0).control_values, nullptr);
  EXPECT_EQ(tex_light, nullptr);
  EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used);
  texture_set_release();  // a second release frees nothing
  const char* reason = nullptr;
  EXPECT_TRUE(heap_check(HEAP_HIGH, &reason)) << reason;
  EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used);
}

}  // namespace
