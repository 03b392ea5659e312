// Fades, blends and image transfer against their scalar oracles, and the
// cases where the packed arithmetic or the blit's clipping could slip. The
// oracle checks run the build's packed paths and the MMX ones (the DOS
// program's on processors with MMX) alike.
#include "image2d/blit.h"

#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "host/pc/machine.h"
#include "oracle.h"

namespace {

// Level edges: 0, the 8-bit green factor's steps, half, and the top.
const int32_t LEVELS[] = {0, 1, 127, 128, 129, 255, 256, 1023, 16383, 16384, 16385, 32640, 32767};

class Blit : public FrameFixture {
 protected:
  std::vector<int32_t> levels() {
    std::vector<int32_t> out(std::begin(LEVELS), std::end(LEVELS));
    for (int i = 0; i < 8; ++i) out.push_back(int32_t(rng_() % 32768));
    return out;
  }
};

TEST_F(Blit, FadesMatchOracleAtEveryLevel) {
  for (int32_t level : levels()) {
    SCOPED_TRACE(level);
    const auto picture = random_picture(rng_, frame.pixel_count);
    std::vector<uint32_t> want(picture.size()), want_white(picture.size());
    for (size_t i = 0; i < picture.size(); ++i) {
      want[i] = oracle::fade(picture[i], level);
      want_white[i] = oracle::fade_white(picture[i], level);
    }
    for (bool mmx : {false, true}) {
      machine_use_mmx(mmx);
      set_pixels(picture);
      frame_fade(level);
      EXPECT_EQ(pixels(), want) << (mmx ? "MMX" : "");
      set_pixels(picture);
      frame_fade_white(level);
      EXPECT_EQ(pixels(), want_white) << (mmx ? "MMX" : "");
    }
    machine_use_mmx(false);
  }
}

TEST_F(Blit, ImageAddFadedMatchesOracle) {
  // Odd counts and offsets exercise the tail after the packed steps.
  const uint32_t counts[] = {0, 1, 3, 4, 7, 8, 13, 24000};
  for (int32_t level : levels()) {
    for (uint32_t count : counts) {
      SCOPED_TRACE(testing::Message() << "level " << level << " count " << count);
      const auto src = random_picture(rng_, count + 1);
      const auto dst = random_picture(rng_, frame.pixel_count);
      auto want = dst;
      for (uint32_t i = 0; i < count; ++i)
        want[5 + i] = oracle::add_saturating(dst[5 + i], oracle::fade(src[1 + i], level));
      for (bool mmx : {false, true}) {
        machine_use_mmx(mmx);
        set_pixels(dst);
        image_add_faded(src.data() + 1, frame.pixels + 5, count, level);
        EXPECT_EQ(pixels(), want) << (mmx ? "MMX" : "");
      }
      machine_use_mmx(false);
    }
  }
}

TEST_F(Blit, FadeEdgeLevels) {
  set_pixels(random_picture(rng_, frame.pixel_count));
  frame_fade(0);
  EXPECT_EQ(pixels(), std::vector<uint32_t>(frame.pixel_count, 0u));

  set_pixels(random_picture(rng_, frame.pixel_count));
  frame_fade_white(0);
  EXPECT_EQ(pixels(), std::vector<uint32_t>(frame.pixel_count, 0xFFFFFFFFu));

  // Half: every channel halved with the fraction dropped, green included.
  const auto picture = random_picture(rng_, frame.pixel_count);
  set_pixels(picture);
  frame_fade(16384);
  for (uint32_t i = 0; i < frame.pixel_count; ++i) {
    ASSERT_EQ(frame.pixels[i], (picture[i] & 0x00FEFEFEu) >> 1) << i;
  }
}

TEST_F(Blit, FadePixelCases) {
  struct Case {
    uint32_t pixel;
    int32_t level;
    uint32_t faded;
    uint32_t faded_white;
  };
  const Case cases[] = {
      // 32,767 takes one off every non-zero channel; the top byte goes.
      {0xFFFFFFFFu, 32767, 0x00FEFEFEu, 0x00FEFEFEu},
      {0x00010101u, 32767, 0x00000000u, 0x00000000u},
      // Green's 8-bit factor: level 255 keeps 1 of red and blue, nothing of
      // green; lifted by 254 towards white.
      {0x00FFFFFFu, 255, 0x00010001u, 0xFEFFFEFFu},
      // Level 383: the 15-bit formula gives 2 for red and blue, the 8-bit
      // factor 2 gives 1 for green.
      {0x00FFFFFFu, 383, 0x00020102u, 0xFDFFFEFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pixel << " level " << std::dec << c.level);
    frame.pixels[0] = c.pixel;
    frame_fade(c.level);
    EXPECT_EQ(frame.pixels[0], c.faded);
    frame.pixels[0] = c.pixel;
    frame_fade_white(c.level);
    EXPECT_EQ(frame.pixels[0], c.faded_white);
  }
}

TEST_F(Blit, ImageAddFadedSaturatesAndKeepsTopByte) {
  const auto src = random_picture(rng_, 64);
  std::fill(frame.pixels, frame.pixels + 64, 0xFFFFFFFFu);
  image_add_faded(src.data(), frame.pixels, 64, 32767);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(frame.pixels[i], 0xFFFFFFFFu) << i;
  // The faded source has top byte 0: the destination's top byte stays.
  const uint32_t one[1] = {0xFF404040u};
  frame.pixels[0] = 0x12000000u;
  image_add_faded(one, frame.pixels, 1, 16384);
  EXPECT_EQ(frame.pixels[0], 0x12202020u);
}

// A frame of a pixel_count that is no multiple of 4 or 8 still fades fully
// and touches nothing beyond it.
TEST_F(Blit, FadeOddFrameSize) {
  make_frame(13, 3);
  const auto picture = random_picture(rng_, frame.pixel_count);
  set_pixels(picture);
  frame_fade_white(5000);
  for (uint32_t i = 0; i < frame.pixel_count; ++i)
    EXPECT_EQ(frame.pixels[i], oracle::fade_white(picture[i], 5000)) << i;
}

TEST_F(Blit, LevelsOutsideTheDomainAreClamped) {
  const auto picture = random_picture(rng_, frame.pixel_count);
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {-100000, 0}, {32768, 32767}, {65535, 32767}};
  for (auto [given, clamped] : cases) {
    SCOPED_TRACE(given);
    set_pixels(picture);
    frame_fade_white(clamped);
    const auto want = pixels();
    set_pixels(picture);
    frame_fade_white(given);
    EXPECT_EQ(pixels(), want);
  }
}

// --- blit_scaled_add

class ScaledBlit : public Blit {
 protected:
  // A 400 x 300 source with recognisable pixels.
  void SetUp() override {
    Blit::SetUp();
    source_ = random_picture(rng_, SRC_W * SRC_H);
  }
  // Runs the blit and the oracle on the same background; compares.
  void check(int32_t level, uint32_t dst_tl, uint32_t dst_br, uint32_t src_tl, uint32_t src_br) {
    const auto background = random_picture(rng_, frame.pixel_count);
    auto want = background;
    oracle::blit_scaled_add(want, int32_t(frame.width), int32_t(frame.height), level, dst_tl, dst_br,
                            src_tl, src_br, source_.data(), SRC_W);
    for (bool mmx : {false, true}) {
      machine_use_mmx(mmx);
      set_pixels(background);
      blit_scaled_add(level, dst_tl, dst_br, src_tl, src_br, source_.data(), SRC_W);
      EXPECT_EQ(pixels(), want) << (mmx ? "MMX" : "");
    }
    machine_use_mmx(false);
  }
  static constexpr uint32_t SRC_W = 400;
  static constexpr uint32_t SRC_H = 300;
  std::vector<uint32_t> source_;
};

TEST_F(ScaledBlit, SameSizeCopiesPixelForPixel) {
  const auto background = random_picture(rng_, frame.pixel_count);
  set_pixels(background);
  blit_scaled_add(32767, corner_pack(0, 82), corner_pack(320, 158), corner_pack(0, 0),
                  corner_pack(320, 76), source_.data(), SRC_W);
  for (uint32_t y = 0; y < 240; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      const uint32_t want = y >= 82 && y < 158
                                ? oracle::add_saturating(background[y * 320 + x],
                                                         oracle::scale_all(source_[(y - 82) * SRC_W + x], 32767))
                                : background[y * 320 + x];
      ASSERT_EQ(at(x, y), want) << x << "," << y;
    }
  }
}

TEST_F(ScaledBlit, DoubleSizeCoversTwoByTwoBlocks) {
  blit_scaled_add(16384, corner_pack(10, 20), corner_pack(10 + 2 * 150, 20 + 2 * 100),
                  corner_pack(7, 9), corner_pack(157, 109), source_.data(), SRC_W);
  for (uint32_t y = 20; y < 220; ++y) {
    for (uint32_t x = 10; x < 310; ++x) {
      const uint32_t s = source_[(9 + (y - 20) / 2) * SRC_W + 7 + (x - 10) / 2];
      ASSERT_EQ(at(x, y), oracle::scale_all(s, 16384)) << x << "," << y;
    }
  }
  EXPECT_EQ(at(9, 20), 0u);
  EXPECT_EQ(at(310, 20), 0u);
  EXPECT_EQ(at(10, 19), 0u);
  EXPECT_EQ(at(10, 220), 0u);
}

TEST_F(ScaledBlit, NegativeCornerStartsAtFrameEdgeWithSourceAdvanced) {
  // Twice enlarged from x = -11, y = -3: column 0 is destination step 11,
  // source 5.5 -> 5; row 0 is step 3, source row 1.5 -> 1.
  blit_scaled_add(32767, corner_pack(-11, -3), corner_pack(-11 + 200, -3 + 100),
                  corner_pack(0, 0), corner_pack(100, 50), source_.data(), SRC_W);
  EXPECT_EQ(at(0, 0), oracle::scale_all(source_[1 * SRC_W + 5], 32767));
  EXPECT_EQ(at(1, 0), oracle::scale_all(source_[1 * SRC_W + 6], 32767));
  EXPECT_EQ(at(2, 1), oracle::scale_all(source_[2 * SRC_W + 6], 32767));
  EXPECT_EQ(at(188, 96), oracle::scale_all(source_[49 * SRC_W + 99], 32767));
  EXPECT_EQ(at(189, 96), 0u);
  EXPECT_EQ(at(188, 97), 0u);
}

TEST_F(ScaledBlit, MatchesOracleWithFractionalStepsAndClipping) {
  struct Rect {
    int32_t x0, y0, x1, y1;
  };
  // Destination, source: shrinking, stretching by uneven ratios, clipped on
  // each side, the zooming logo's corners, and mirrored sources.
  const std::pair<Rect, Rect> cases[] = {
      {{0, 0, 333, 251}, {0, 0, 320, 240}},
      {{-37, -5, 290, 77}, {3, 4, 320, 76}},
      {{5, 200, 777, 321}, {10, 10, 399, 299}},
      {{-11, 77, 331, 163}, {0, 0, 320, 76}},
      {{-1000, -800, 1320, 1040}, {0, 0, 320, 76}},
      {{17, 3, 20, 239}, {100, 100, 393, 101}},
      {{40, 40, 200, 140}, {300, 250, 20, 30}},
      {{-3, -3, 5, 5}, {1, 1, 2, 2}},
  };
  for (int32_t level : {0, 1, 16384, 32767}) {
    for (const auto& [d, s] : cases) {
      SCOPED_TRACE(testing::Message() << "dst " << d.x0 << "," << d.y0 << " " << d.x1 << "," << d.y1
                                      << " level " << level);
      check(level, corner_pack(d.x0, d.y0), corner_pack(d.x1, d.y1), corner_pack(s.x0, s.y0),
            corner_pack(s.x1, s.y1));
    }
  }
  // Random rectangles whose sources stay inside the source image.
  for (int i = 0; i < 200; ++i) {
    const int32_t x0 = int32_t(rng_() % 700) - 350, y0 = int32_t(rng_() % 500) - 250;
    const int32_t x1 = x0 + 1 + int32_t(rng_() % 600), y1 = y0 + 1 + int32_t(rng_() % 400);
    const int32_t sx0 = int32_t(rng_() % SRC_W), sy0 = int32_t(rng_() % SRC_H);
    const int32_t sx1 = sx0 + int32_t(rng_() % (SRC_W - sx0 + 1));
    const int32_t sy1 = sy0 + int32_t(rng_() % (SRC_H - sy0 + 1));
    SCOPED_TRACE(i);
    check(int32_t(rng_() % 32768), corner_pack(x0, y0), corner_pack(x1, y1), corner_pack(sx0, sy0),
          corner_pack(sx1, sy1));
  }
}

// Rows wider than the blit's column chunk.
TEST_F(ScaledBlit, WideFrameMatchesOracle) {
  make_frame(1300, 24);
  check(30000, corner_pack(-7, -3), corner_pack(1290, 30), corner_pack(5, 5), corner_pack(395, 20));
  check(30000, corner_pack(3, 0), corner_pack(1300, 24), corner_pack(0, 0), corner_pack(400, 300));
}

TEST_F(ScaledBlit, EmptyOrOutsideRectanglesDrawNothing) {
  struct Rect {
    int32_t x0, y0, x1, y1;
  };
  const Rect cases[] = {
      {-400, 10, -1, 100},  // left of the frame
      {-400, 10, 0, 100},   // ends exactly at the left edge
      {10, -300, 100, 0},   // above
      {320, 10, 500, 100},  // right
      {400, 10, 900, 100},  // far right: clipped width negative
      {10, 240, 100, 400},  // below
      {10, 300, 100, 400},  // far below
      {50, 50, 50, 100},    // zero width (no division by zero)
      {50, 50, 100, 50},    // zero height
      {100, 50, 50, 100},   // inverted
      {50, 100, 100, 50},
  };
  const auto background = random_picture(rng_, frame.pixel_count);
  for (const Rect& r : cases) {
    SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1);
    set_pixels(background);
    blit_scaled_add(32767, corner_pack(r.x0, r.y0), corner_pack(r.x1, r.y1), corner_pack(0, 0),
                    corner_pack(320, 76), source_.data(), SRC_W);
    EXPECT_EQ(pixels(), background);
  }
}

TEST_F(ScaledBlit, BytesSaturateAndGreenUsesTheFullLevel) {
  const uint32_t white[1] = {0xFFFFFFFFu};
  // Green and the top byte use the 15-bit formula here: 255 at level 255 -> 1.
  blit_scaled_add(255, corner_pack(0, 0), corner_pack(1, 1), corner_pack(0, 0), corner_pack(1, 1),
                  white, 1);
  EXPECT_EQ(at(0, 0), 0x01010101u);
  frame.pixels[1] = 0x80F0FF10u;
  blit_scaled_add(32767, corner_pack(1, 0), corner_pack(2, 1), corner_pack(0, 0), corner_pack(1, 1),
                  white, 1);
  EXPECT_EQ(at(1, 0), 0xFFFFFFFFu);
}

// --- texture_to_frame

TEST_F(Blit, TextureFillsFrameRepeatingHorizontally) {
  const auto tex = random_picture(rng_, 256 * 256);
  texture_to_frame(tex.data());
  for (uint32_t y = 0; y < 240; ++y)
    for (uint32_t x = 0; x < 320; ++x) ASSERT_EQ(at(x, y), tex[y * 256 + (x & 255)]) << x << "," << y;
}

// Texture column 0 at frame column `origin`: the wide frame's plasma, whose
// 4:3 place starts 56 columns in, and origins of a whole texture and more.
TEST_F(Blit, TextureFillsFromItsOriginColumnOutwards) {
  make_frame(432, 240);
  const auto tex = random_picture(rng_, 64 * 64);
  for (uint32_t origin : {0u, 1u, 56u, 63u, 64u, 200u, 431u}) {
    SCOPED_TRACE(origin);
    texture_to_frame_sized(tex.data(), 64, origin);
    for (uint32_t y = 0; y < 240; ++y)
      for (uint32_t x = 0; x < 432; ++x)
        ASSERT_EQ(at(x, y), tex[(y % 64) * 64 + (x + 64 * 7 - origin % 64) % 64]) << x << "," << y;
  }
}

TEST_F(Blit, TextureFillsSmallerFrameWithoutOverrun) {
  make_frame(320, 200);
  const auto tex = random_picture(rng_, 256 * 256);
  texture_to_frame(tex.data());
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 320; ++x) ASSERT_EQ(at(x, y), tex[y * 256 + (x & 255)]) << x << "," << y;
}

}  // namespace
