/*
 * Tests the ds32 display layer against a fake VBE adapter that each test installs. SetUp resets
 * the simulated machine with a virtual clock at 70 Hz and captures console output. Each test then
 * installs a mode list, calls ds32_init and ds32_set_mode, and checks the chosen mode, the frame
 * layout, page flips or the error reports. TearDown always calls ds32_shutdown, so tests that shut
 * down themselves rely on a second shutdown being harmless. The converter tests call the
 * conversion routines directly on pages whose rows are wider than the picture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"

namespace {

struct Display : ::testing::Test {
  std::string console;
  void SetUp() override {
    machine_init();
    machine_set_time_source(TimeSource::Virtual);
    pit_set_refresh_hz(70.0);
    // Console output accumulates across calls until reports() clears it.
    machine_capture_console([this](const char* t, size_t n) { console.append(t, n); });
  }
  void TearDown() override {
    ds32_shutdown();
    machine_capture_console(nullptr);
  }
  // Every other adapter field keeps its default, and each install replaces the adapter installed
  // before.
  void use(const std::vector<VbeMode>& modes) {
    VbeAdapter a;
    a.modes = modes;
    vbe_install(a);
  }
  // Clearing first keeps only these two reports' text. InitFailures shows that reporting also
  // resets last_error to 0.
  std::string reports() {
    console.clear();
    ds32_report_error();
    vesa_report_error();
    return console;
  }
};

// The fifth field is the memory model: 6 is direct colour, and the palette case below uses 4. The
// sixth field marks a linear frame buffer.
const VbeMode M320_32{0x146, 320, 240, 32, 6, true, 5};
const VbeMode M640_32{0x112, 640, 480, 32, 6, true, 2};
const VbeMode M320_16{0x145, 320, 240, 16, 6, true, 7};
const VbeMode M320_15{0x144, 320, 240, 15, 6, true, 7};
const VbeMode M320_24{0x147, 320, 240, 24, 6, true, 5};
const VbeMode M640_16{0x111, 640, 480, 16, 6, true, 3};

// Each case asks for 320x240 from its mode list and expects either a chosen mode, which is doubled
// when only 640x480 fits, or a failure with an error code.
TEST_F(Display, ModeSearch) {
  struct Case {
    const char* what;
    std::vector<VbeMode> modes;
    bool ok;
    uint16_t mode;
    bool doubled;
    uint8_t error;
  };
  const VbeMode no_lfb{0x150, 320, 240, 32, 6, false, 5};
  const VbeMode palette{0x151, 320, 240, 32, 4, true, 5};
  const Case cases[] = {
      {"320x240x32 taken plain", {M640_32, M320_32}, true, 0x146, false, 0},
      {"only 640x480x32: doubled", {M640_32}, true, 0x112, true, 0},
      {"no linear frame buffer: never chosen", {no_lfb, M640_32}, true, 0x112, true, 0},
      {"not direct colour: skipped", {palette}, false, 0, false, 100},
      {"16-bit only: taken", {M320_16}, true, 0x145, false, 0},
      {"15-bit only: taken", {M320_15}, true, 0x144, false, 0},
      {"16 before 15", {M320_15, M320_16}, true, 0x145, false, 0},
      {"640x480x16 doubled", {M640_16}, true, 0x111, true, 0},
      {"24-bit first: no converter", {M320_24, M320_16}, false, 0, false, 100},
  };
  // Shutting down at the end of each case lets the next case's init start from nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use(c.modes);
    ASSERT_TRUE(ds32_init());
    EXPECT_EQ(ds32_set_mode(320, 240, 0), c.ok);
    if (c.ok) {
      EXPECT_EQ(ds32_mode_number(), c.mode);
      EXPECT_EQ(ds32_mode_is_doubled(), c.doubled);
      // The frame stays 320 pixels wide even in a doubled mode, and its rows are contiguous: row
      // 239 starts 239 * 320 pixels in.
      EXPECT_EQ(frame.width, 320u);
      EXPECT_EQ(frame.row_table[239], frame.pixels + 239 * 320);
    } else {
      EXPECT_EQ(last_error, c.error);
    }
    ds32_shutdown();
  }
}

// Three separate failures: a mode list that is empty, a VBE version of 1.2 (0x0102), and an
// adapter that refuses to set a mode after init has succeeded.
TEST_F(Display, InitFailures) {
  use({});
  EXPECT_FALSE(ds32_init());
  EXPECT_EQ(last_error, ERR_VESA_GENERAL);
  EXPECT_EQ(reports(), "VESA error: General error!\r\n");
  EXPECT_EQ(last_error, 0);
  ds32_shutdown();

  VbeAdapter old;
  old.version = 0x0102;
  old.modes = {M320_32};
  vbe_install(old);
  EXPECT_FALSE(ds32_init());
  EXPECT_EQ(reports(), "VESA error: VESA 2.0+ not found!\r\n");
  ds32_shutdown();

  VbeAdapter broken;
  broken.modes = {M320_32};
  broken.set_mode_ok = false;
  vbe_install(broken);
  ASSERT_TRUE(ds32_init());
  EXPECT_FALSE(ds32_set_mode(320, 240, 0));
  EXPECT_EQ(reports(), "VESA error: Error opening video mode!\r\n");
}

// The 24-bit mode is set before the converter check fails, so shutdown has to bring back text mode
// and the error is printed only once.
TEST_F(Display, ShutdownAfterConverterFailureRestoresTextAndReportsOnce) {
  use({M320_24});
  ASSERT_TRUE(ds32_init());
  EXPECT_FALSE(ds32_set_mode(320, 240, 0));
  EXPECT_TRUE(vbe_screen().graphics);  // the mode was set before the converter test
  ds32_shutdown();
  EXPECT_FALSE(vbe_screen().graphics);
  EXPECT_EQ(reports(),
            "DS32 error: Selected direct color modes not supported by your SVGA!\r\n");
}

// The free totals of both heaps must return to their starting values after the first shutdown and
// must stay there after the second. The heap checks then look for any block that was freed twice.
TEST_F(Display, SecondShutdownFreesNothingTwice) {
  use({M320_32});
  uint32_t free_before = mem_total_free_high() + mem_total_free_low();
  ASSERT_TRUE(ds32_init());
  ASSERT_TRUE(ds32_set_mode(320, 240, DS32_AUX_BUFFER));
  EXPECT_NE(ds32_aux_buffer(), nullptr);
  ds32_shutdown();
  EXPECT_EQ(mem_total_free_high() + mem_total_free_low(), free_before);
  ds32_shutdown();
  EXPECT_EQ(mem_total_free_high() + mem_total_free_low(), free_before);
  const char* why = nullptr;
  EXPECT_TRUE(heap_check(HEAP_HIGH, &why)) << why;
  EXPECT_TRUE(heap_check(HEAP_LOW, &why)) << why;
}

// Present converts the frame into the draw page, clearing each pixel's top byte (0xFF123456 shows
// as 0x00123456), then shows that page and swaps the two pages.
TEST_F(Display, PresentFlipsPagesAndClearsTopByte) {
  use({M320_32});
  ASSERT_TRUE(ds32_init());
  ASSERT_TRUE(ds32_set_mode(320, 240, 0));
  uint8_t* first = ds32_page_draw();
  EXPECT_NE(first, ds32_page_other());
  frame.pixels[0] = 0xFF123456;
  frame.pixels[320 * 240 - 1] = 0x00ABCDEF;
  ds32_present();
  VbeScreen s = vbe_screen();
  EXPECT_EQ(s.start, first);  // the page just written is shown
  const uint32_t* shown = reinterpret_cast<const uint32_t*>(s.start);
  EXPECT_EQ(shown[0], 0x00123456u);
  EXPECT_EQ(shown[320 * 240 - 1], 0x00ABCDEFu);
  EXPECT_EQ(ds32_page_other(), first);
  EXPECT_NE(ds32_page_draw(), first);
}

// A 0 in the last mode field gives a single page, so drawing and showing use the same page.
TEST_F(Display, SinglePageModeDrawsIntoTheVisiblePage) {
  use({VbeMode{0x146, 320, 240, 32, 6, true, 0}});
  ASSERT_TRUE(ds32_init());
  ASSERT_TRUE(ds32_set_mode(320, 240, 0));
  EXPECT_EQ(ds32_page_draw(), ds32_page_other());
  ds32_present();
  EXPECT_EQ(vbe_screen().start, ds32_page_draw());
}

// 320x200 is doubled into 640x400 inside a 480-row screen. Each pixel's index has 0xAA in its top
// byte, so only the low 24 bits should reach the screen. Worked example: x 319, y 199 is index
// 63999, which lands at columns 638 and 639, rows 438 and 439.
TEST_F(Display, DoubledModeMakesTwoByTwoBlocksAndCentresLowFrames) {
  use({M640_32});
  ASSERT_TRUE(ds32_init());
  ASSERT_TRUE(ds32_set_mode(320, 200, 0));
  ASSERT_TRUE(ds32_mode_is_doubled());
  for (uint32_t i = 0; i < frame.pixel_count; ++i) frame.pixels[i] = 0xAA000000u | i;
  ds32_present();
  VbeScreen s = vbe_screen();
  auto at = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(s.start + size_t(y) * s.row_bytes)[x];
  };
  const int top = 40;  // 240 - 200 empty rows above the picture
  for (int y : {0, 1, 99, 199})
    for (int x : {0, 1, 160, 319}) {
      uint32_t want = uint32_t(y * 320 + x) & 0x00FFFFFF;
      EXPECT_EQ(at(2 * x, top + 2 * y), want);
      EXPECT_EQ(at(2 * x + 1, top + 2 * y), want);
      EXPECT_EQ(at(2 * x, top + 2 * y + 1), want);
      EXPECT_EQ(at(2 * x + 1, top + 2 * y + 1), want);
    }
  // The rows just above and just below the centred picture stay black.
  EXPECT_EQ(at(5, top - 1), 0u);
  EXPECT_EQ(at(5, top + 400), 0u);
}

// The converters against a plain per-pixel reference.
TEST(Converters, MatchAReferenceOnOddContents) {
  // A linear congruential sequence fills the frame with varied bits in all four bytes.
  std::vector<uint32_t> pixels(320 * 240);
  uint32_t seed = 99;
  for (uint32_t& p : pixels) p = seed = seed * 1664525u + 1013904223u;
  // Rows here are 1280 bytes, while the pages use 1300 and 2600 bytes a row and are prefilled with
  // 0x55, so any write past a row would show.
  FrameBuffer fb{pixels.data(), nullptr, 320, 240, 1280, 320 * 240};
  std::vector<uint8_t> page(1300 * 240, 0x55), doubled(2600 * 480, 0x55);
  convert_32_plain(fb, page.data(), 1300);
  convert_32_doubled(fb, doubled.data(), 2600, 0);
  for (uint32_t y = 0; y < 240; ++y)
    for (uint32_t x = 0; x < 320; ++x) {
      uint32_t want = pixels[y * 320 + x] & 0x00FFFFFF;
      ASSERT_EQ(reinterpret_cast<uint32_t*>(page.data() + y * 1300)[x], want);
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx)
          ASSERT_EQ(reinterpret_cast<uint32_t*>(doubled.data() + (2 * y + dy) * 2600)[2 * x + dx], want);
    }
  EXPECT_EQ(page[1280], 0x55);  // bytes past the row are untouched
}

// 5-6-5 and 5-5-5: each channel's top bits, two bytes a pixel, the 15-bit
// mode's top bit clear; doubled rows as in 32 bits.
TEST(Converters, HighColourKeepsTheTopBitsOfEachChannel) {
  // Worked example for 0x00080408: red 0x08 gives 1 in the top five bits (0x0800), green 0x04
  // gives 1 in the top six bits (0x0020), and blue gives 0x0001, for 0x0821 in total. In 5-5-5
  // green 0x04 drops to 0, so the result is 0x0401.
  struct Case {
    uint32_t pixel;
    uint16_t p16, p15;
  };
  const Case cases[] = {
      {0x00000000, 0x0000, 0x0000}, {0xFFFFFFFF, 0xFFFF, 0x7FFF}, {0x00FF0000, 0xF800, 0x7C00},
      {0x0000FF00, 0x07E0, 0x03E0}, {0x000000FF, 0x001F, 0x001F}, {0x00070307, 0x0000, 0x0000},
      {0x00080408, 0x0821, 0x0401}, {0x12345678, 0x32AF, 0x194F},
  };
  std::vector<uint32_t> pixels(320 * 240);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = cases[i % 8].pixel;
  FrameBuffer fb{pixels.data(), nullptr, 320, 240, 1280, 320 * 240};
  // The plain rows need 640 bytes and the doubled rows 1280; the extra bytes in each row stay
  // 0x55.
  std::vector<uint8_t> p16(700 * 240, 0x55), p15(700 * 240, 0x55), d16(1300 * 480, 0x55);
  convert_16_plain(fb, p16.data(), 700);
  convert_15_plain(fb, p15.data(), 700);
  convert_16_doubled(fb, d16.data(), 1300, 0);
  // Reads one little-endian 16-bit pixel.
  auto at = [](const std::vector<uint8_t>& page, uint32_t row_bytes, uint32_t x, uint32_t y) {
    return uint16_t(page[y * row_bytes + 2 * x] | page[y * row_bytes + 2 * x + 1] << 8);
  };
  for (uint32_t y : {0u, 1u, 239u})
    for (uint32_t x = 0; x < 320; ++x) {
      const Case& c = cases[(y * 320 + x) % 8];
      ASSERT_EQ(at(p16, 700, x, y), c.p16) << x << "," << y;
      ASSERT_EQ(at(p15, 700, x, y), c.p15) << x << "," << y;
      // d walks the 2x2 block: d % 2 is the column step and d / 2 the row step.
      for (uint32_t d = 0; d < 4; ++d) ASSERT_EQ(at(d16, 1300, 2 * x + d % 2, 2 * y + d / 2), c.p16);
    }
  EXPECT_EQ(p16[640], 0x55);  // bytes past the row are untouched
}

}  // namespace
