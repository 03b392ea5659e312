// Text renderer against its scalar oracle: both modes, every shift, the pen's
// stepping and line feeds, and clipping at every edge of the frame. The
// oracle checks run the build's packed rows and the MMX ones (the DOS
// program's on processors with MMX) alike.
#include "image2d/text.h"

#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "host/pc/machine.h"
#include "image2d/font_data.h"
#include "oracle.h"

namespace {

class Text : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    text_mode_solid();
    text_set_shift(1);
  }
  // Prints with the renderer and the oracle from the same background.
  void check(int32_t x, int32_t y, const char* text, bool additive, uint32_t shift,
             const std::vector<uint32_t>& background) {
    auto want = background;
    oracle::print(want, int32_t(frame.width), int32_t(frame.height), x, y, text, additive, shift);
    for (bool mmx : {false, true}) {
      machine_use_mmx(mmx);
      set_pixels(background);
      if (additive) {
        text_mode_additive();
      } else {
        text_mode_solid();
      }
      text_set_shift(shift);
      text_move_to(x, y);
      text_print(text);
      EXPECT_EQ(pixels(), want) << (mmx ? "MMX" : "");
    }
    machine_use_mmx(false);
  }
  const uint8_t* cell(char ch) { return text_font.glyphs[uint8_t(ch) - FONT_FIRST_CODE]; }
};

TEST_F(Text, SolidGlyphIsGreyOnBlack) {
  text_move_to(40, 30);
  text_print("A");
  const uint8_t* a = cell('A');
  uint32_t lit = 0;
  for (uint32_t r = 0; r < 24; ++r) {
    for (uint32_t c = 0; c < 16; ++c) {
      const uint32_t v = a[r * 16 + c];
      ASSERT_EQ(at(40 + c, 30 + r), v * 0x01010101u) << c << "," << r;
      lit += v != 0;
    }
  }
  EXPECT_GT(lit, 40u);
  EXPECT_EQ(text_pen_x(), 52);
  EXPECT_EQ(text_pen_y(), 30);
}

TEST_F(Text, AdditiveHalfThenFull) {
  text_mode_additive();
  text_set_shift(1);
  text_move_to(40, 30);
  text_print("A");
  const uint8_t* a = cell('A');
  for (uint32_t i = 0; i < 384; ++i) ASSERT_EQ(at(40 + i % 16, 30 + i / 16), (a[i] >> 1) * 0x01010101u) << i;
  text_move_to(40, 30);
  text_print("A");
  for (uint32_t i = 0; i < 384; ++i) ASSERT_EQ(at(40 + i % 16, 30 + i / 16), (a[i] >> 1 << 1) * 0x01010101u) << i;
}

TEST_F(Text, LineFeedReturnsToLeftEdge) {
  text_move_to(100, 100);
  text_print("AB\nC");
  std::vector<uint32_t> want(frame.pixel_count, 0);
  oracle::glyph(want, 320, 240, 100, 100, 'A', false, 1);
  oracle::glyph(want, 320, 240, 112, 100, 'B', false, 1);
  oracle::glyph(want, 320, 240, 0, 120, 'C', false, 1);
  EXPECT_EQ(pixels(), want);
  EXPECT_EQ(text_pen_x(), 12);
  EXPECT_EQ(text_pen_y(), 120);
}

// A frame wider than the texts' layout: lines start where its place begins.
TEST_F(Text, LineFeedReturnsToTheLeftEdgeSet) {
  text_set_left_edge(56);
  text_move_to(100, 100);
  text_print("A\nC");
  text_set_left_edge(0);
  std::vector<uint32_t> want(frame.pixel_count, 0);
  oracle::glyph(want, 320, 240, 100, 100, 'A', false, 1);
  oracle::glyph(want, 320, 240, 56, 120, 'C', false, 1);
  EXPECT_EQ(pixels(), want);
  EXPECT_EQ(text_pen_x(), 56 + 12);
  EXPECT_EQ(text_pen_y(), 120);
}

TEST_F(Text, SpaceAndCodesOutsideTheFontOnlyAdvance) {
  const auto background = random_picture(rng_, frame.pixel_count);
  set_pixels(background);
  text_move_to(20, 20);
  text_print(" \r\x7F\xFF" "a{");
  EXPECT_EQ(pixels(), background);
  EXPECT_EQ(text_pen_x(), 20 + 6 * 12);
}

TEST_F(Text, MatchesOracleInBothModesAndAllShifts) {
  const char* sample = "THE QUICK BROWN FOX, 1.\n  JUMPS: 0123456789?!";
  for (uint32_t shift = 0; shift <= 9; ++shift) {
    SCOPED_TRACE(shift);
    const auto background = random_picture(rng_, frame.pixel_count);
    check(3, 50, sample, true, shift, background);
    check(3, 50, sample, false, shift, background);
  }
}

TEST_F(Text, AdditiveSaturatesAndShiftEightAddsNothing) {
  std::fill(frame.pixels, frame.pixels + frame.pixel_count, 0xFFFFFFFFu);
  text_mode_additive();
  text_set_shift(0);
  text_move_to(10, 10);
  text_print("WHITE STAYS WHITE");
  EXPECT_EQ(pixels(), std::vector<uint32_t>(frame.pixel_count, 0xFFFFFFFFu));

  const auto background = random_picture(rng_, frame.pixel_count);
  set_pixels(background);
  text_set_shift(8);
  text_move_to(10, 10);
  text_print("NOTHING AT ALL");
  EXPECT_EQ(pixels(), background);
}

TEST_F(Text, GlyphsAreClippedAtEveryEdge) {
  struct Pos {
    int32_t x, y;
  };
  // Partly outside on each side and corner, wholly outside, and far away.
  const Pos cases[] = {{-5, 100},   {-15, 100}, {-16, 100},  {310, 100},  {305, 100}, {320, 100},
                       {100, -7},   {100, -23}, {100, -24},  {100, 230},  {100, 239}, {100, 240},
                       {-9, -9},    {311, 229}, {-100000, 5}, {5, 1000000}, {2147483640, 0}};
  for (const Pos& p : cases) {
    for (bool additive : {false, true}) {
      SCOPED_TRACE(testing::Message() << p.x << "," << p.y << (additive ? " additive" : " solid"));
      check(p.x, p.y, "MGJ", additive, 0, random_picture(rng_, frame.pixel_count));
    }
  }
}

// At scale n with the 1x cells enlarged n x n, every text is the 1x text
// enlarged: the cells are drawn in 16-pixel strips, the pen and the line
// feed step n times as far, and clipping holds at every edge.
TEST_F(Text, ScaledFontDrawsTheOneTimesTextEnlarged) {
  for (uint32_t n : {2u, 3u}) {
    std::vector<uint8_t> cells(FONT_CELLS * FONT_GLYPH_SIZE * n * n);
    const uint32_t gw = FONT_GLYPH_WIDTH * n;
    for (uint32_t k = 0; k < FONT_CELLS; ++k)
      for (uint32_t y = 0; y < FONT_GLYPH_HEIGHT * n; ++y)
        for (uint32_t x = 0; x < gw; ++x)
          cells[k * FONT_GLYPH_SIZE * n * n + y * gw + x] =
              text_font.glyphs[k][(y / n) * FONT_GLYPH_WIDTH + x / n];
    for (int32_t px : {7, -9, 300}) {
      for (bool additive : {false, true}) {
        SCOPED_TRACE(testing::Message() << n << "x at " << px << (additive ? " additive" : " solid"));
        make_frame(320, 240);
        const std::vector<uint32_t> back = random_picture(rng_, frame.pixel_count);
        set_pixels(back);
        additive ? text_mode_additive() : text_mode_solid();
        text_set_font(nullptr, 1);
        text_move_to(px, 200);
        text_print("MG\nJ?");
        const std::vector<uint32_t> small = pixels();
        make_frame(320 * n, 240 * n);
        std::vector<uint32_t> big_back(frame.pixel_count), want(frame.pixel_count);
        for (uint32_t y = 0; y < 240 * n; ++y)
          for (uint32_t x = 0; x < 320 * n; ++x) {
            big_back[y * 320 * n + x] = back[(y / n) * 320 + x / n];
            want[y * 320 * n + x] = small[(y / n) * 320 + x / n];
          }
        set_pixels(big_back);
        text_set_font(cells.data(), n);
        text_move_to(px * int32_t(n), 200 * int32_t(n));
        text_print("MG\nJ?");
        text_set_font(nullptr, 1);
        EXPECT_EQ(pixels(), want);
      }
    }
  }
}

// Before a display mode exists there is no frame buffer to draw into.
TEST_F(Text, NoFrameBufferDrawsNothing) {
  frame = FrameBuffer{};
  text_move_to(0, 0);
  text_print("A");
  EXPECT_EQ(text_pen_x(), 12);
  make_frame(320, 240);
}

TEST_F(Text, FillsCoverExactlyTheFrameSize) {
  for (bool mmx : {false, true}) {
    SCOPED_TRACE(mmx ? "MMX" : "");
    machine_use_mmx(mmx);
    make_frame(320, 240);
    frame_clear(0x00123456u);
    EXPECT_EQ(pixels(), std::vector<uint32_t>(frame.pixel_count, 0x00123456u));

    // fill_frame_sized writes pixel_count words wherever it is pointed.
    make_frame(7, 3);
    std::vector<uint32_t> depth(21 + 4, 0xDEADBEEFu);
    fill_frame_sized(depth.data() + 1, 0u);
    EXPECT_EQ(depth[0], 0xDEADBEEFu);
    for (uint32_t i = 1; i <= 21; ++i) EXPECT_EQ(depth[i], 0u) << i;
    EXPECT_EQ(depth[22], 0xDEADBEEFu);
  }
  machine_use_mmx(false);
}

}  // namespace
