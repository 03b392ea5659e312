// Modules whose samples exceed the card's 1 MiB: xmplay reduces them (16-bit
// to 8-bit, largest first, then half rates) until the loader's placement
// succeeds, and says so in one line; the show's loader keeps refusing them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/sound/renders.h"
#include "tests/sound/sound_fixture.h"
#include "apps/xm_fit.h"

namespace {

const std::string XMPLAY = std::string(BIN_DIR) + "/xmplay";
constexpr uint32_t CARD = 0x100000;

// A looped sine of `values` values (period 64), 8- or 16-bit.
testmod::Sample long_sine(uint32_t values, bool sixteen) {
  testmod::Sample s;
  s.sixteen = sixteen;
  const double amp = sixteen ? 20000 : 100;
  for (uint32_t i = 0; i < values; ++i)
    s.data.push_back(int16_t(std::lrint(amp * std::sin(2 * 3.14159265358979 * i / 64))));
  s.loop = 1;
  s.loop_length = values / 64 * 64;
  return s;
}

// One instrument per sample; row 0 plays C-6 on instrument 1 (high enough
// for the card's frequency steps to stay within a few cents at half rate).
testmod::Module module_of(const std::vector<testmod::Sample>& samples) {
  testmod::Module m;
  m.channels = 1;
  m.orders = {0};
  m.patterns.push_back(testmod::empty_pattern(8, 1));
  m.patterns[0].at(0, 0, 1) = {73, 1, 0, 0, 0};
  for (const testmod::Sample& s : samples) {
    testmod::Instrument ins;
    ins.samples.push_back(s);
    m.instruments.push_back(ins);
  }
  return m;
}

struct Case {
  const char* name;
  std::vector<testmod::Sample> samples;
  bool changed;
  int to_8bit, halved;
};

TEST(CardFit, SamplesAreReducedUntilTheyFit) {
  const Case cases[] = {
      {"fits as it is", {long_sine(100000, true), long_sine(50000, false)}, false, 0, 0},
      // Five 16-bit samples of 240 KiB need five banks: two as 8-bit share one.
      {"16-bit to 8-bit", std::vector<testmod::Sample>(5, long_sine(122880, true)), true, 2, 0},
      // Five 8-bit samples of 250,000 bytes: two at half rate share a bank.
      {"half rates", std::vector<testmod::Sample>(5, long_sine(250000, false)), true, 0, 2},
      // Larger than a bank even as 8-bit.
      {"one sample beyond a bank", {long_sine(300000, true)}, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> original = testmod::write(module_of(c.samples));
    std::vector<uint8_t> bytes = original;
    xmfit::Fit fit;
    ASSERT_TRUE(xmfit::fit_card(bytes, CARD, &fit));
    EXPECT_EQ(fit.changed, c.changed);
    EXPECT_EQ(fit.to_8bit, c.to_8bit);
    EXPECT_EQ(fit.halved, c.halved);
    EXPECT_LE(fit.bytes_after, CARD);
    if (!c.changed) {
      EXPECT_EQ(bytes, original);
    }
    // The reduced module plays: xmplay loads it, says what it reduced, and
    // the note keeps its pitch (C-6 on a 64-value cycle: 522.7 Hz).
    Scratch dir;
    ASSERT_TRUE(testmod::write_file(module_of(c.samples), dir / "big.xm"));
    ProgramRun r = run_program(XMPLAY + " --wav " + (dir / "out.wav") + " " + (dir / "big.xm"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("16-bit samples play as 8-bit") != std::string::npos, c.to_8bit > 0) << r.out;
    EXPECT_EQ(r.out.find("at a lower rate") != std::string::npos, c.halved > 0) << r.out;
    EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    Render out;
    ASSERT_TRUE(read_wav16(dir / "out.wav", &out)) << out.why;
    out.row_seconds = 6 * 62 * 320e-6;
    out.first_row = 2 * 62 * 320e-6;
    EXPECT_NEAR(1200 * std::log2(row_frequency(out, 1) / (4 * 8363.0 / 64)), 0, 10);
  }
}

TEST(CardFit, WhatCannotBeReadIsLeftToTheLoader) {
  std::vector<uint8_t> bytes = testmod::write(module_of({long_sine(300000, true)}));
  bytes.resize(bytes.size() / 2);
  const std::vector<uint8_t> cut = bytes;
  xmfit::Fit fit;
  EXPECT_FALSE(xmfit::fit_card(bytes, CARD, &fit));
  EXPECT_EQ(bytes, cut);
}

using StrictLoad = SoundTest;

// The show's own start keeps its strict check: no reduction there.
TEST_F(StrictLoad, TheShowsLoaderStillRefusesModulesBeyondTheCard) {
  EXPECT_FALSE(music_start(record(module_of(std::vector<testmod::Sample>(5, long_sine(122880, true))))));
  EXPECT_EQ(last_error, ERR_CARD_MEMORY);
}

}  // namespace
