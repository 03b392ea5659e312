// xmplay against the players people know (openmpt123 and xmp), on fixtures
// of a few rows that each show one rule of the tracker's playback: the level
// of every row follows theirs within a few dB, the pitch within 10 cents.
// Each comparison skips when its player is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/sound/renders.h"
#include "tools/sound_measure.h"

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

// Frequency (Hz) over part `part` of `parts` of row k (a tick when parts is
// the speed): upward zero crossings, as row_frequency.
double part_frequency(const Render& r, int k, int part, int parts) {
  return span_frequency(r, k, (part + 0.1) / parts, (part + 0.95) / parts);
}

// Tick by tick pitch (cents from the note) of a held C-5 under the
// instrument's sine auto-vibrato (depth 8, rate 39: +-12.5 cents at 7.6 Hz),
// then with a sweep: tick for tick as openmpt123 plays it, within 3 cents
// (the tracker's phase and sweep); xmp starts its wave elsewhere and sweeps
// otherwise, so against it the full swing only.
TEST(OtherPlayers, AutoVibratoSwingsAsTheOthers) {
  for (uint8_t sweep : {uint8_t(0), uint8_t(20)}) {
    SCOPED_TRACE(testing::Message() << "sweep " << int(sweep));
    testmod::Module m = fixture(1, 6);
    m.instruments[0].vibrato_depth = 8;
    m.instruments[0].vibrato_rate = 39;
    m.instruments[0].vibrato_sweep = sweep;
    m.patterns[0].at(0, 0, 1) = {61, 1, 0, 0, 0};  // C-5: 1045 Hz
    const int ticks = 4 * m.speed;
    auto cents = [&](const Render& r) {
      std::vector<double> out;
      for (int k = 0; k < ticks; ++k)
        out.push_back(1200 * std::log2(part_frequency(r, k / m.speed, k % m.speed, m.speed) / (8363.0 / 16 * 2)));
      return out;
    };
    Render own = render_module(m, "xmplay", XMPLAY, "--hq");
    ASSERT_TRUE(own.ok) << own.why;
    const std::vector<double> mine = cents(own);
    auto swing = [&](const std::vector<double>& c) {
      const auto [low, high] = std::minmax_element(c.begin() + 12, c.end());
      return *high - *low;
    };
    EXPECT_NEAR(swing(mine), 25, 3) << join(mine);
    for (const char* player : OTHERS) {
      if (!have_program(player)) continue;
      SCOPED_TRACE(player);
      Render ref = render_module(m, player, XMPLAY);
      ASSERT_TRUE(ref.ok) << ref.why;
      const std::vector<double> theirs = cents(ref);
      if (std::string(player) == "openmpt123") {
        for (int k = 0; k < ticks; ++k) EXPECT_NEAR(mine[size_t(k)], theirs[size_t(k)], 3) << "tick " << k;
      } else {
        EXPECT_NEAR(swing(mine), swing(theirs), 3);
      }
      std::printf("%-10s %s\nxmplay     %s\n", player, join(theirs).c_str(), join(mine).c_str());
    }
  }
}

// A key off on an envelope (0,64)-(4,0) sustained at its first point: the
// key off's tick keeps the sustain level, the fall starts on the next.
TEST(OtherPlayers, KeyOffTickKeepsTheSustainLevel) {
  testmod::Module m = fixture(1, 6);
  m.instruments[0].volume_envelope = {{0, 64}, {4, 0}};
  m.instruments[0].sustain = 0;
  m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
  m.patterns[0].at(2, 0, 1) = {97, 0, 0, 0, 0};
  // The two others differ by 2 dB on the fall itself.
  expect_levels_follow(m, 4, 2.5, m.speed);
  Render own = render_module(m, "xmplay", XMPLAY);
  ASSERT_TRUE(own.ok) << own.why;
  const std::vector<double> ticks = row_levels(own, 4, m.speed);
  const size_t off = size_t(2 * m.speed);
  EXPECT_NEAR(ticks[off], ticks[off - 1], 0.5) << join(ticks);
  EXPECT_LT(ticks[off + 1], ticks[off] - 1.5) << join(ticks);
}

// The last steps of a fade: a note at volume 16 under G03, G02 and G01 is
// quiet (-38.6, -42.1, -48.2 dB from the full note of row 0), not silent.
TEST(OtherPlayers, GlobalVolumeFadeEndsQuietNotSilent) {
  testmod::Module m = fixture(1, 8);
  testmod::Pattern& p = m.patterns[0];
  p.at(0, 0, 1) = {49, 1, 0x50, 0, 0};
  const uint8_t globals[3] = {3, 2, 1};
  for (int i = 0; i < 3; ++i) p.at(2 + 2 * i, 0, 1) = {49, 1, 0x20, 0x10, globals[i]};
  const double want[3] = {-38.6, -42.1, -48.2};
  auto levels = [&](const Render& r) {
    std::vector<double> l = row_levels(r, 8);
    std::vector<double> out;
    for (int i = 0; i < 3; ++i) out.push_back(l[size_t(2 + 2 * i)] - l[0]);
    return out;
  };
  for (const char* player : {"xmplay", "openmpt123", "xmp"}) {
    if (std::string(player) != "xmplay" && !have_program(player)) continue;
    SCOPED_TRACE(player);
    Render r = render_module(m, player, XMPLAY);
    ASSERT_TRUE(r.ok) << r.why;
    std::vector<double> got = levels(r);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], want[i], 1.5) << "G0" << int(globals[i]);
    std::printf("%-10s %s\n", player, join(got).c_str());
  }
}

// The loudest partial of 32 channels of noise: above 8.7 kHz the card's
// 19,293 Hz mixing rate has nothing, --hq has what the others have.
TEST(OtherPlayers, HqKeepsTheTrebleOfThirtyTwoChannels) {
  testmod::Module m = fixture(32, 8);
  testmod::Sample noise;
  noise.sixteen = true;
  uint32_t seed = 1;
  for (int i = 0; i < 4096; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise.data.push_back(static_cast<int16_t>(int32_t((seed >> 16) & 0x7FFF) - 16384));
  }
  noise.loop = 1;
  noise.loop_length = 4096;
  m.instruments[0].samples[0] = noise;
  for (int c = 0; c < 32; ++c) m.patterns[0].at(0, c, 32) = {uint8_t(61 + c % 5), 1, 0x20, 0, 0};
  // Treble (9-16 kHz) against the band below it (1-8 kHz), in dB.
  auto treble = [&](const Render& r) {
    StereoWav w;
    w.rate = 44100;
    w.left = r.left;
    w.right = r.right;
    const double from = r.first_row + 2 * r.row_seconds, to = r.first_row + 7 * r.row_seconds;
    return sound_band_db(w, from, to, 9000, 16000) - sound_band_db(w, from, to, 1000, 8000);
  };
  Render card = render_module(m, "xmplay", XMPLAY), high = render_module(m, "xmplay", XMPLAY, "--hq");
  ASSERT_TRUE(card.ok && high.ok) << card.why << high.why;
  const double card_treble = treble(card), hq_treble = treble(high);
  std::printf("treble: card %.1f dB, --hq %.1f dB\n", card_treble, hq_treble);
  EXPECT_LT(card_treble, hq_treble - 20);
  for (const char* player : OTHERS) {
    if (!have_program(player)) continue;
    Render ref = render_module(m, player, XMPLAY);
    ASSERT_TRUE(ref.ok) << ref.why;
    std::printf("%-10s %.1f dB\n", player, treble(ref));
    EXPECT_NEAR(hq_treble, treble(ref), 3) << player;
  }
}

// A sine's pitch in --hq at C-1 .. C-7 (and E-2, which the card's frequency
// steps put 23 cents sharp): within 3 cents of the note.
TEST(OtherPlayers, HqPlaysNotesInTune) {
  const uint8_t notes[] = {13, 25, 29, 37, 49, 61, 73, 85};
  const int rows = int(sizeof notes);
  testmod::Module m = fixture(1, rows);
  m.instruments[0].samples[0] = sine(64, 4);  // 130.7 Hz at C-4
  for (int r = 0; r < rows; ++r) m.patterns[0].at(r, 0, 1) = {notes[r], 1, 0, 0, 0};
  m.speed = 24;  // long rows: several cycles of C-1 in each
  Render high = render_module(m, "xmplay", XMPLAY, "--hq"), card = render_module(m, "xmplay", XMPLAY);
  ASSERT_TRUE(high.ok && card.ok) << high.why << card.why;
  double worst_card = 0;
  for (int r = 0; r < rows; ++r) {
    const double want = 8363.0 / 64 * std::exp2((notes[r] - 49) / 12.0);
    const double off = 1200 * std::log2(row_frequency(high, r) / want);
    EXPECT_NEAR(off, 0, 3) << "note " << int(notes[r]);
    worst_card = std::max(worst_card, std::fabs(1200 * std::log2(row_frequency(card, r) / want)));
  }
  EXPECT_GT(worst_card, 10) << "the card's own steps should show at low notes";
}

}  // namespace
