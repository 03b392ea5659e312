// xmplay against the players people know (openmpt123 and xmp), on fixtures
// of a few rows that each show one rule of the tracker's playback: the level
// of every row follows theirs within a few dB, the pitch within 10 cents.
// Each comparison skips when its player is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/sound/renders.h"

namespace {

const std::string XMPLAY = std::string(BIN_DIR) + "/xmplay";

const char* const OTHERS[] = {"openmpt123", "xmp"};

using testmod::Cell;

// A looped sine of `period` samples, 16-bit.
testmod::Sample sine(int period, int cycles = 16) {
  testmod::Sample s;
  s.sixteen = true;
  for (int i = 0; i < period * cycles; ++i)
    s.data.push_back(static_cast<int16_t>(std::lrint(12000 * std::sin(2 * 3.14159265358979 * i / period))));
  s.loop = 1;
  s.loop_start = 0;
  s.loop_length = uint32_t(period * cycles);
  return s;
}

testmod::Instrument instrument(bool envelope) {
  testmod::Instrument ins;
  ins.samples.push_back(sine(16));  // 523 Hz at C-4
  if (envelope) {
    ins.volume_envelope = {{0, 64}, {10, 64}};
    ins.sustain = 1;
    ins.fadeout = 0x400;  // 32 ticks from full to silence
  }
  return ins;
}

testmod::Module fixture(int channels, int rows, bool envelope = false) {
  testmod::Module m;
  m.channels = channels;
  m.speed = 6;
  m.bpm = 125;
  m.orders = {0};
  m.patterns.push_back(testmod::empty_pattern(rows, channels));
  m.instruments = {instrument(envelope), instrument(false)};
  return m;
}

std::string join(const std::vector<double>& v) {
  std::ostringstream o;
  o.precision(1);
  o << std::fixed;
  for (double x : v) o << x << ' ';
  return o.str();
}

// Levels are compared down to this far below the loudest row; quieter rows
// count as silence.
constexpr double FLOOR_DB = -40;

// Every row's level relative to the loudest row follows the other player's
// within `tolerance` dB (3 dB more below -20 dB, where the card's 64 volume
// steps are coarse).
void expect_levels_follow(const testmod::Module& m, int rows, double tolerance, int parts = 1) {
  Render own = render_module(m, "xmplay", XMPLAY);
  ASSERT_TRUE(own.ok) << own.why;
  std::vector<double> mine = row_levels(own, rows, parts);
  const double top = *std::max_element(mine.begin(), mine.end());
  for (double& x : mine) x -= top;
  for (const char* player : OTHERS) {
    if (!have_program(player)) {
      std::printf("(%s is not installed: no comparison)\n", player);
      continue;
    }
    SCOPED_TRACE(player);
    Render ref = render_module(m, player, XMPLAY);
    ASSERT_TRUE(ref.ok) << ref.why;
    std::vector<double> theirs = row_levels(ref, rows, parts);
    const double ref_top = *std::max_element(theirs.begin(), theirs.end());
    for (double& x : theirs) x -= ref_top;
    for (int k = 0; k < rows * parts; ++k) {
      const double t = std::max(theirs[size_t(k)], FLOOR_DB), o = std::max(mine[size_t(k)], FLOOR_DB);
      EXPECT_NEAR(o, t, tolerance + (t < -20 ? 3 : 0)) << "part " << k;
    }
    std::printf("%-10s %s\nxmplay     %s\n", player, join(theirs).c_str(), join(mine).c_str());
  }
}

// G20, then H01 on the rows after, on a channel of its own, while three
// channels glide under tone portamento: every channel fades with it.
TEST(OtherPlayers, GlobalVolumeFadesEveryChannel) {
  testmod::Module m = fixture(4, 24);
  testmod::Pattern& p = m.patterns[0];
  for (int c = 0; c < 3; ++c) {
    p.at(0, c, 4) = {uint8_t(49 + 4 * c), 1, 0x30, 0, 0};
    p.at(1, c, 4) = {uint8_t(61 + 4 * c), 0, 0, 3, 0x01};
    for (int r = 2; r < 24; ++r) p.at(r, c, 4) = {0, 0, 0, 3, 0x00};
  }
  p.at(4, 3, 4) = {0, 0, 0, 0x10, 0x20};  // G20: half
  for (int r = 8; r < 16; ++r) p.at(r, 3, 4) = {0, 0, 0, 0x11, uint8_t(r == 8 ? 0x01 : 0x00)};
  expect_levels_follow(m, 24, 3.0);
}

// The ways a key off meets a sounding note, each on a channel of its own.
TEST(OtherPlayers, KeyOffsReleaseTheSoundingNote) {
  struct Case {
    const char* name;
    bool envelope;  // instrument 1 has a sustained volume envelope and a fadeout
    Cell off;       // on row 4
  };
  const Case cases[] = {
      {"key off under tone portamento fades out", true, {97, 0, 0, 3, 0x08}},
      {"key off with the volume column's tone portamento fades out", true, {97, 0, 0xF8, 0, 0}},
      {"key off naming an envelope-less instrument fades the sounding one", true, {97, 2, 0, 0, 0}},
      {"plain key off fades out", true, {97, 0, 0, 0, 0}},
      {"plain key off cuts an envelope-less note", false, {97, 0, 0, 0, 0}},
      {"key off with an instrument number keeps an envelope-less note", false, {97, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testmod::Module m = fixture(1, 16, c.envelope);
    m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
    m.patterns[0].at(4, 0, 1) = c.off;
    expect_levels_follow(m, 16, 3.0);
  }
}

// Each row's note at its own volume, so the level of a row names it: a loop
// with no start mark repeats from row 0, in the first pattern and in the
// next; F00 changes nothing.
TEST(OtherPlayers, PatternLoopsStartAtRowZeroAndSpeedZeroChangesNothing) {
  testmod::Module m = fixture(2, 8);
  m.patterns.push_back(testmod::empty_pattern(8, 2));
  m.orders = {0, 1};
  static const uint8_t VOLUMES[8] = {64, 8, 20, 40, 12, 48, 4, 28};
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 8; ++r) m.patterns[size_t(p)].at(r, 0, 2) = {49, 1, uint8_t(0x10 + VOLUMES[r]), 0, 0};
  m.patterns[0].at(3, 1, 2) = {0, 0, 0, 0xE, 0x61};  // rows 0-3 twice
  m.patterns[0].at(5, 1, 2) = {0, 0, 0, 0xF, 0x00};  // F00
  m.patterns[1].at(2, 1, 2) = {0, 0, 0, 0xE, 0x61};  // rows 0-2 of pattern 1 twice
  expect_levels_follow(m, 4 + 4 + 4 + 3 + 3 + 5, 3.0);
}

// Effect 7 is tremolo for any module but the show's, tick by tick; with
// --sync it is the show's sync command and the level stays.
TEST(OtherPlayers, EffectSevenIsTremoloUnlessSync) {
  testmod::Module m = fixture(1, 8);
  m.patterns[0].at(0, 0, 1) = {49, 1, 0x30, 7, 0x46};
  for (int r = 1; r < 6; ++r) m.patterns[0].at(r, 0, 1) = {0, 0, 0, 7, 0x00};
  expect_levels_follow(m, 8, 3.0, m.speed);
  for (bool sync : {false, true}) {
    Render own = render_module(m, "xmplay", XMPLAY, sync ? "--sync" : "");
    ASSERT_TRUE(own.ok) << own.why;
    std::vector<double> ticks = row_levels(own, 6, m.speed);
    const auto [low, high] = std::minmax_element(ticks.begin(), ticks.end());
    if (sync) {
      EXPECT_LT(*high - *low, 1.0) << join(ticks);
    } else {
      EXPECT_GT(*high - *low, 10.0) << join(ticks);
    }
  }
}

// A module with the Amiga frequency table slides its periods: up, down,
// fine, toward a note, each row's pitch within 10 cents of the others'.
TEST(OtherPlayers, AmigaTableSlidesPeriods) {
  testmod::Module m = fixture(1, 20);
  m.linear = false;
  m.instruments[0].samples[0] = sine(64, 4);  // 131 Hz at C-4
  testmod::Pattern& p = m.patterns[0];
  p.at(0, 0, 1) = {73, 1, 0, 0, 0};  // C-6
  for (int r = 1; r < 5; ++r) p.at(r, 0, 1) = {0, 0, 0, 1, 0x03};
  for (int r = 5; r < 9; ++r) p.at(r, 0, 1) = {0, 0, 0, 2, 0x05};
  for (int r = 9; r < 11; ++r) p.at(r, 0, 1) = {0, 0, 0, 0xE, 0x1F};
  p.at(11, 0, 1) = {61, 1, 0, 0, 0};  // C-5, then up toward G-6 by 3 04
  for (int r = 12; r < 20; ++r) p.at(r, 0, 1) = {uint8_t(r == 12 ? 80 : 0), 0, 0, 3, 0x04};
  const int rows = 20;
  Render own = render_module(m, "xmplay", XMPLAY);
  ASSERT_TRUE(own.ok) << own.why;
  int compared = 0;
  for (const char* player : OTHERS) {
    if (!have_program(player)) continue;
    SCOPED_TRACE(player);
    Render ref = render_module(m, player, XMPLAY);
    ASSERT_TRUE(ref.ok) << ref.why;
    std::string table;
    for (int k = 0; k < rows; ++k) {
      const double mine = row_frequency(own, k), theirs = row_frequency(ref, k);
      ASSERT_GT(theirs, 0) << "row " << k;
      const double cents = 1200 * std::log2(mine / theirs);
      EXPECT_NEAR(cents, 0, 10) << "row " << k << ": " << mine << " Hz, " << player << " " << theirs << " Hz";
      table += std::to_string(int(std::lrint(cents))) + " ";
      ++compared;
    }
    std::printf("cents from %s by row: %s\n", player, table.c_str());
  }
  // A linear reading of the same slides ends far off: the test can tell.
  testmod::Module linear = m;
  linear.linear = true;
  Render lin = render_module(linear, "xmplay", XMPLAY);
  ASSERT_TRUE(lin.ok) << lin.why;
  EXPECT_GT(std::fabs(1200 * std::log2(row_frequency(lin, 8) / row_frequency(own, 8))), 50);
  if (compared == 0) GTEST_SKIP() << "neither openmpt123 nor xmp is installed";
}

}  // namespace
