// xmplay --hq, the host's own mixer, against openmpt123 and xmp on fixtures
// that each show one rule: the tracker's tempo to the sample, voices that
// meet in phase, 16-bit samples kept whole, one level for any channel
// count, slides below the lowest note, one-point envelopes, modules cut
// short; and its output options. Comparisons skip a player that is not
// installed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "host/hq_mixer.h"
#include "tests/sound/renders.h"
#include "tools/sound_measure.h"

namespace {

const std::string XMPLAY = std::string(BIN_DIR) + "/xmplay";
const char* const OTHERS[] = {"openmpt123", "xmp"};
constexpr double PI = 3.14159265358979323846;

ProgramRun run(const std::string& command) { return run_program(command + " 2>&1"); }

// A looped 16-bit sine of `period` samples at `amplitude`.
testmod::Sample sine(int period, int cycles, double amplitude = 12000) {
  testmod::Sample s;
  s.sixteen = true;
  for (int i = 0; i < period * cycles; ++i)
    s.data.push_back(static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * PI * i / period))));
  s.loop = 1;
  s.loop_length = uint32_t(period * cycles);
  return s;
}

testmod::Module module(int channels, int rows, int bpm = 125) {
  testmod::Module m;
  m.channels = channels;
  m.speed = 6;
  m.bpm = bpm;
  m.orders = {0};
  m.patterns.push_back(testmod::empty_pattern(rows, channels));
  testmod::Instrument ins;
  ins.samples.push_back(sine(16, 16));  // 523 Hz at C-4
  m.instruments = {ins};
  return m;
}

// Level (dB, both channels' power) of row k of a render.
double row_level(const Render& r, int k) { return row_levels(r, k + 1)[size_t(k)]; }

// Signal-to-noise ratio (dB) of a tone over the middle of row k: the sine
// that fits best by least squares (its frequency searched within 1 % of the
// row's measured one) against what is left over.
double row_snr(const Render& r, int k) {
  const double measured = row_frequency(r, k);
  size_t a, b;
  row_span(r, k, 0.3, 0.95, &a, &b);
  double total = 0, signal = 0;
  for (size_t i = a; i < b; ++i) total += (double(r.left[i]) + r.right[i]) * (double(r.left[i]) + r.right[i]);
  for (int step = -200; step <= 200; ++step) {
    // Least squares over a cosine and a sine (not orthogonal over a window
    // of no whole number of cycles): the normal equations solved.
    const double f = measured * (1 + step / 20000.0);
    double xc = 0, xs = 0, cc = 0, ss = 0, cs = 0;
    for (size_t i = a; i < b; ++i) {
      const double x = double(r.left[i]) + r.right[i], w = 2 * PI * f * double(i - a) / 44100;
      const double c = std::cos(w), s = std::sin(w);
      xc += x * c;
      xs += x * s;
      cc += c * c;
      ss += s * s;
      cs += c * s;
    }
    const double det = cc * ss - cs * cs;
    const double alpha = (xc * ss - xs * cs) / det, beta = (xs * cc - xc * cs) / det;
    signal = std::max(signal, alpha * xc + beta * xs);
  }
  return 10 * std::log10(signal / std::max(total - signal, 1e-12));
}

std::string join(const std::vector<double>& v) {
  std::ostringstream o;
  o.precision(2);
  o << std::fixed;
  for (double x : v) o << x << ' ';
  return o.str();
}

// A minute of rows at 125 and at 145 BPM: the render lasts the tracker's
// 2.5 / BPM s a tick to the sample (the fractions of 760.3 samples a tick
// at 145 carried), --info says so, and the others agree.
TEST(HqOtherPlayers, TempoIsTheTrackersToTheSample) {
  for (int bpm : {125, 145}) {
    SCOPED_TRACE(testing::Message() << bpm << " BPM");
    const int rows = bpm == 125 ? 500 : 580;  // 60 s, 60.0 s
    testmod::Module m = module(1, 58, bpm);
    m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
    m.orders.assign(size_t(rows / 58), 0);
    if (rows % 58) {
      m.patterns.push_back(testmod::empty_pattern(rows % 58, 1));
      m.orders.push_back(1);
    }
    const double seconds = rows * m.speed * 2.5 / bpm;
    Render own = render_module(m, "xmplay", XMPLAY, "--hq");
    ASSERT_TRUE(own.ok) << own.why;
    EXPECT_NEAR(double(own.left.size()), seconds * 44100, 1.0);
    // The card's timer runs fast: the difference the tracker's time mends.
    Render card = render_module(m, "xmplay", XMPLAY);
    ASSERT_TRUE(card.ok) << card.why;
    EXPECT_LT(double(card.left.size()), seconds * 44100 * 0.998);
    Scratch dir;
    ASSERT_TRUE(testmod::write_file(m, dir / "m.xm"));
    char want[32];
    std::snprintf(want, sizeof want, "length      %d:%06.3f", int(seconds) / 60, std::fmod(seconds, 60));
    ProgramRun info = run(XMPLAY + " --hq --info " + dir / "m.xm");
    EXPECT_NE(info.out.find(want), std::string::npos) << info.out;
    for (const char* player : OTHERS) {
      if (!have_program(player)) continue;
      Render ref = render_module(m, player, XMPLAY);
      ASSERT_TRUE(ref.ok) << ref.why;
      std::printf("%d BPM: %-10s %.4f s, xmplay --hq %.4f s, card %.4f s\n", bpm, player, double(ref.left.size()) / 44100,
                  double(own.left.size()) / 44100, double(card.left.size()) / 44100);
      // Both round each tick down to a whole sample (760 at 145 BPM, not
      // 760.34); openmpt123 adds 0.1 s after the song.
      EXPECT_NEAR(double(own.left.size()), double(ref.left.size()), 0.15 * 44100) << player;
    }
  }
}

// The same looped sine started a row apart on two channels: the second
// voice adds to the first as in the others (in phase to the sample, where
// the card's timer put them 8 dB apart).
TEST(HqOtherPlayers, VoicesARowApartSumAsInTheOthers) {
  testmod::Module m = module(2, 4);
  m.patterns[0].at(0, 0, 2) = {49, 1, 0x30, 0, 0};
  m.patterns[0].at(1, 1, 2) = {49, 1, 0x30, 0, 0};
  auto gain = [&](const Render& r) { return row_level(r, 2) - row_level(r, 0); };
  Render own = render_module(m, "xmplay", XMPLAY, "--hq");
  ASSERT_TRUE(own.ok) << own.why;
  int compared = 0;
  for (const char* player : OTHERS) {
    if (!have_program(player)) continue;
    Render ref = render_module(m, player, XMPLAY);
    ASSERT_TRUE(ref.ok) << ref.why;
    std::printf("second voice adds %.2f dB in %s, %.2f dB in xmplay --hq\n", gain(ref), player, gain(own));
    EXPECT_NEAR(gain(own), gain(ref), 1.0) << player;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "neither openmpt123 nor xmp is installed";
}

// A quiet sine in a 300,000-byte 16-bit sample, more than a bank of the
// card holds: --hq plays it as 16 bits, as the others do (the card as 8).
TEST(HqOtherPlayers, SixteenBitSamplesStaySixteenBit) {
  testmod::Module m = module(1, 4);
  m.instruments[0].samples[0] = sine(64, 150000 / 64, 300);  // 130.7 Hz at C-4
  m.instruments[0].samples[0].loop = 0;
  m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
  Render own = render_module(m, "xmplay", XMPLAY, "--hq"), card = render_module(m, "xmplay", XMPLAY);
  ASSERT_TRUE(own.ok && card.ok) << own.why << card.why;
  const double mine = row_snr(own, 1), carded = row_snr(card, 1);
  std::printf("signal to noise: xmplay --hq %.1f dB, card %.1f dB\n", mine, carded);
  EXPECT_GT(mine, carded + 6);
  for (const char* player : OTHERS) {
    if (!have_program(player)) continue;
    Render ref = render_module(m, player, XMPLAY);
    ASSERT_TRUE(ref.ok) << ref.why;
    std::printf("signal to noise: %-10s %.1f dB\n", player, row_snr(ref, 1));
    EXPECT_GT(mine, row_snr(ref, 1) - 1.5) << player;
  }
}

// One voice in a module of 4 channels and of 32: one level in --hq (as in
// the others), within their spread; the card's level falls with the count.
TEST(HqOtherPlayers, LevelDoesNotFollowTheChannelCount) {
  std::vector<double> mine, card;
  for (int channels : {4, 32}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    testmod::Module m = module(channels, 4);
    m.patterns[0].at(0, 0, channels) = {49, 1, 0, 0, 0};
    Render own = render_module(m, "xmplay", XMPLAY, "--hq"), c = render_module(m, "xmplay", XMPLAY);
    ASSERT_TRUE(own.ok && c.ok) << own.why << c.why;
    mine.push_back(row_level(own, 1));
    card.push_back(row_level(c, 1));
    double lo = 1e9, hi = -1e9;
    for (const char* player : OTHERS) {
      if (!have_program(player)) continue;
      Render ref = render_module(m, player, XMPLAY);
      ASSERT_TRUE(ref.ok) << ref.why;
      lo = std::min(lo, row_level(ref, 1));
      hi = std::max(hi, row_level(ref, 1));
    }
    std::printf("%d channels: xmplay --hq %.1f dB, card %.1f dB, others %.1f .. %.1f dB\n", channels, mine.back(),
                card.back(), lo, hi);
    if (lo <= hi) {
      EXPECT_GT(mine.back(), lo - 1.5);
      EXPECT_LT(mine.back(), hi + 1.5);
    }
  }
  EXPECT_NEAR(mine[0], mine[1], 0.2);
  EXPECT_GT(card[0] - card[1], 6);
}

// Four loud voices in phase: past full scale together. The others clip;
// --hq bends the peaks under full scale with its soft limiter, and a
// single voice stays below the limiter's knee.
TEST(HqOtherPlayers, LoudVoicesAreLimitedNotClipped) {
  testmod::Module m = module(4, 4);
  m.instruments[0].samples[0] = sine(16, 16, 32000);
  for (int c = 0; c < 4; ++c) m.patterns[0].at(1, c, 4) = {49, 1, 0, 0, 0};
  m.patterns[0].at(0, 0, 4) = {49, 1, 0, 0, 0};
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(m, dir / "m.xm"));
  ProgramRun r = run(XMPLAY + " --hq --wav " + dir / "hq.wav " + dir / "m.xm");
  ASSERT_EQ(r.status, 0) << r.out;
  StereoWav w;
  std::string why;
  ASSERT_TRUE(sound_read_wav(dir / "hq.wav", &w, &why)) << why;
  EXPECT_EQ(sound_clipped_samples(w), 0u);
  const double row = 6 * 2.5 / 125;
  EXPECT_LT(sound_levels(w, 0.2 * row, 0.9 * row).peak_db, 20 * std::log10(HQ_LIMIT_KNEE));
  EXPECT_GT(sound_levels(w, 1.2 * row, 1.9 * row).peak_db, -1.0);
}

// Portamento down from C-1 on a sine that sounds at 261.6 Hz there: past
// C-0 (130.8 Hz) the pitch slides on, row by row as in the others, in both
// modes.
TEST(HqOtherPlayers, PortamentoDownGoesBelowTheLowestNote) {
  testmod::Module m = module(1, 8);
  testmod::Sample s = sine(4, 256);  // at C-0 the sample plays 523 values a second
  m.instruments[0].samples[0] = s;
  m.patterns[0].at(0, 0, 1) = {13, 1, 0, 0, 0};
  for (int r = 1; r < 8; ++r) m.patterns[0].at(r, 0, 1) = {0, 0, 0, 2, 0x10};  // 5 semitones a row
  const double c0 = 8363.0 / 16 / 4;
  for (const char* mode : {"--hq", ""}) {
    SCOPED_TRACE(mode);
    Render own = render_module(m, "xmplay", XMPLAY, mode);
    ASSERT_TRUE(own.ok) << own.why;
    // Row 5 ends 25 semitones under C-1: 13 under C-0.
    EXPECT_LT(row_frequency(own, 5), c0 * 0.6) << row_frequency(own, 5);
    // The card's frequency register has steps of 1 % there: pitch by pitch
    // only --hq.
    for (const char* player : OTHERS) {
      if (!*mode || !have_program(player)) continue;
      Render ref = render_module(m, player, XMPLAY);
      ASSERT_TRUE(ref.ok) << ref.why;
      std::vector<double> cents;
      for (int k = 2; k < 6; ++k) cents.push_back(1200 * std::log2(row_frequency(own, k) / row_frequency(ref, k)));
      std::printf("--hq: cents from %s, rows 2-5: %s\n", player, join(cents).c_str());
      for (double c : cents) EXPECT_NEAR(c, 0, 60) << player;  // a row averages a slide of 5 semitones
    }
  }
}

// The same with the Amiga table: the slide goes on to the top of the
// tracker's 16-bit period, 2.1 octaves under C-0, row by row as in the
// others, and stays there (where openmpt123 copies the tracker's period
// wrapping round to a high note and xmp goes on).
TEST(HqOtherPlayers, AmigaPortamentoDownGoesToThePeriodsTop) {
  testmod::Module m = module(1, 24);
  m.linear = false;
  m.instruments[0].samples[0] = sine(4, 256);
  m.patterns[0].at(0, 0, 1) = {13, 1, 0, 0, 0};
  for (int r = 1; r < 24; ++r) m.patterns[0].at(r, 0, 1) = {0, 0, 0, 2, 0x80};
  const double c0 = 8363.0 / 16 / 4, floor = 109568.0 / (65535 * 4);
  auto by_row = [&](const Render& r) {
    std::vector<double> out;
    for (int k = 1; k < 24; ++k) out.push_back(row_frequency(r, k) / c0);
    return out;
  };
  std::vector<double> hq;
  for (const char* player : {"--hq", "", "openmpt123", "xmp"}) {
    const bool own = player[0] == '-' || player[0] == 0;
    if (!own && !have_program(player)) continue;
    Render r = own ? render_module(m, "xmplay", XMPLAY, player) : render_module(m, player, XMPLAY);
    ASSERT_TRUE(r.ok) << r.why;
    const std::vector<double> f = by_row(r);
    std::printf("%-10s frequency / C-0 by row: %s\n", own ? (*player ? player : "card") : player, join(f).c_str());
    if (*player == '-') {
      EXPECT_NEAR(f.back(), floor, 0.02);
      hq = f;
    } else if (own) {
      EXPECT_LT(f.back(), 0.6);  // the card's frequency register steps by a sixth there
    }
    // Row by row up to the period's top (19 rows), --hq within 20 cents.
    for (size_t k = 0; !own && k < 18; ++k) EXPECT_NEAR(1200 * std::log2(hq[k] / f[k]), 0, 20) << player << " row " << k + 1;
  }
}

// A volume envelope switched on with a single point holds that point's
// level, as the tracker plays it (the loader refused it before).
TEST(HqOtherPlayers, OnePointEnvelopeHoldsItsLevel) {
  testmod::Module m = module(1, 4);
  testmod::Instrument held = m.instruments[0];
  held.volume_envelope = {{0, 16}};
  m.instruments.push_back(held);
  m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
  m.patterns[0].at(2, 0, 1) = {49, 2, 0, 0, 0};
  auto drop = [](const Render& r) { return row_level(r, 2) - row_level(r, 0); };
  for (const char* mode : {"--hq", ""}) {
    Render own = render_module(m, "xmplay", XMPLAY, mode);
    ASSERT_TRUE(own.ok) << own.why;
    EXPECT_NEAR(drop(own), -12.0, 1.0) << mode;
  }
  for (const char* player : OTHERS) {
    if (!have_program(player)) continue;
    Render ref = render_module(m, player, XMPLAY);
    ASSERT_TRUE(ref.ok) << ref.why;
    EXPECT_NEAR(drop(ref), -12.0, 1.0) << player;
  }
}

// Modules cut short load what is there, with a line naming what is missing;
// the others load them too. A module too big for the card, cut by a byte,
// is not blamed on the card's memory.
TEST(HqOtherPlayers, ModulesCutShortPlayWhatIsThere) {
  testmod::Module m = module(1, 4);
  m.instruments.push_back(m.instruments[0]);
  m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
  m.patterns[0].at(2, 0, 1) = {49, 2, 0, 0, 0};
  testmod::Module big = m;
  big.instruments[1].samples[0] = sine(64, 700000 / 64);  // 1.4 MB of 16 bits
  struct Case {
    const char* name;
    const testmod::Module* module;
    size_t cut;          // bytes off the end
    const char* says;    // in the warning
  };
  const Case cases[] = {
      {"the last byte", &m, 1, "the last 2 bytes of sample 1 of instrument 2"},
      {"half the last sample", &m, 256, "the last 256 bytes of sample 1 of instrument 2"},
      {"the last instrument's headers", &m, 512 + 240, "instrument 2 missing"},
      {"the last byte of a module beyond the card", &big, 1, "the last 2 bytes of sample 1 of instrument 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    std::vector<uint8_t> bytes = testmod::write(*c.module);
    bytes.resize(bytes.size() - c.cut);
    std::ofstream(dir / "cut.xm", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    for (const char* mode : {"--hq", ""}) {
      ProgramRun r = run(XMPLAY + " " + mode + " --wav " + dir / "out.wav " + dir / "cut.xm");
      EXPECT_EQ(r.status, 0) << mode << ": " << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << mode << ": " << r.out;
      EXPECT_EQ(r.out.find("1 MiB of memory"), std::string::npos) << mode << ": " << r.out;
    }
    for (const char* player : OTHERS) {
      if (!have_program(player)) continue;
      std::string command = std::string(player) == "xmp" ? "xmp -q -o " + dir / "p.wav " + dir / "cut.xm"
                                                         : "openmpt123 -q --render --force " + dir / "cut.xm";
      EXPECT_EQ(run(command).status, 0) << player;
    }
  }
}

// Refusals name their cause.
TEST(HqOtherPlayers, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* says;
  };
  const Case cases[] = {
      {"33 channels", [](std::vector<uint8_t>& b) { b[60 + 8] = 33; }, "33 channels (the format has 1 to 32)"},
      {"no song", [](std::vector<uint8_t>& b) { b[60 + 4] = 0; }, "a song of 0 order positions"},
      {"a cut in the patterns", [](std::vector<uint8_t>& b) { b.resize(60 + 276 + 5); }, "truncated in pattern 0"},
  };
  testmod::Module m = module(1, 4);
  m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    std::vector<uint8_t> bytes = testmod::write(m);
    c.edit(bytes);
    std::ofstream(dir / "bad.xm", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    for (const char* mode : {"--hq", ""}) {
      ProgramRun r = run(XMPLAY + " " + mode + " --info " + dir / "bad.xm");
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << mode << ": " << r.out;
    }
  }
}

// What is no module file: one line and status 1, at once and in bounded
// memory, never an abort. A FIFO is read as a stream.
TEST(HqInput, DirectoriesDevicesAndStreams) {
  Scratch dir;
  testmod::Module m = module(1, 4);
  m.patterns[0].at(0, 0, 1) = {49, 1, 0, 0, 0};
  ASSERT_TRUE(testmod::write_file(m, dir / "m.xm"));
  ASSERT_EQ(run("mkfifo " + dir / "fifo").status, 0);
  // A writer into the FIFO that gives up when no reader comes, and holds
  // none of the run's output open.
  auto writer = [&](const std::string& from) {
    return "(timeout 60 dd " + from + " of=" + dir / "fifo" + " status=none > /dev/null 2>&1 &) ; ";
  };
  struct Case {
    std::string command;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {XMPLAY + " " + dir.path(), 1, "is a directory"},
      {XMPLAY + " --hq --info " + dir.path(), 1, "is a directory"},
      {XMPLAY + " --info /dev/zero", 1, "/dev/zero: not an XM module"},
      {XMPLAY + " --info /dev/null", 1, "/dev/null: empty"},
      {writer("if=" + dir / "m.xm") + XMPLAY + " --hq --info " + dir / "fifo", 0, "length      0:00.480"},
      {writer("if=/dev/urandom bs=100 count=1") + XMPLAY + " --info " + dir / "fifo", 1, "not an XM module"},
      // A stream that starts as a module and never ends is read no further than any module could be.
      {"(printf 'Extended Module: '; cat /dev/zero) | " + XMPLAY + " --info -", 1, "MiB, more than any XM module holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Memory bounded (not under the sanitizers, whose shadow memory needs
    // terabytes of address space).
    ProgramRun r = run(std::string(SANITIZED ? "" : "ulimit -v 1000000; ") + "timeout 120 sh -c \"" + c.command + "\"");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.status == 1 ? 1 : std::count(r.out.begin(), r.out.end(), '\n'));
  }
}

// --rate, --mono, --stereo-separation and --interpolation shape --hq's
// output; without --hq they are a usage error.
TEST(HqOutput, RateChannelsWidthAndInterpolation) {
  Scratch dir;
  testmod::Module m = module(2, 4);
  m.patterns[0].at(0, 0, 2) = {49, 1, 0, 8, 0x00};  // hard left
  m.patterns[0].at(0, 1, 2) = {37, 1, 0, 8, 0xFF};  // hard right, an octave down
  ASSERT_TRUE(testmod::write_file(m, dir / "m.xm"));
  auto render = [&](const std::string& options, StereoWav* w) {
    ProgramRun r = run(XMPLAY + " --hq " + options + " --wav " + dir / "o.wav " + dir / "m.xm");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string why;
    EXPECT_TRUE(sound_read_wav(dir / "o.wav", w, &why)) << why;
    return std::string(slurp(dir / "o.wav"), 22, 2);  // the channel count field
  };
  StereoWav plain, rate, mono, narrow, wide, none;
  EXPECT_EQ(render("", &plain), std::string("\x02\x00", 2));
  render("--rate 22050", &rate);
  EXPECT_EQ(rate.rate, 22050);
  EXPECT_NEAR(rate.seconds(), plain.seconds(), 1.0 / 22050);
  EXPECT_NEAR(sound_levels(rate, 0.1, 0.4).rms_db, sound_levels(plain, 0.1, 0.4).rms_db, 0.3);
  EXPECT_EQ(render("--mono", &mono), std::string("\x01\x00", 2));
  EXPECT_NEAR(mono.left[5000], 0.5f * (plain.left[5000] + plain.right[5000]), 2.0f / 32768);
  render("--stereo-separation 0", &narrow);
  EXPECT_LT(sound_levels(narrow, 0.1, 0.4).side_mid_db, -80);
  render("--stereo-separation 200", &wide);
  EXPECT_GT(sound_levels(wide, 0.1, 0.4).side_mid_db, sound_levels(plain, 0.1, 0.4).side_mid_db + 3);
  render("--interpolation none", &none);
  // Without interpolation the sine's steps show as treble.
  EXPECT_GT(sound_band_db(none, 0.1, 0.4, 6000, 16000), sound_band_db(plain, 0.1, 0.4, 6000, 16000) + 10);
  for (const char* bad : {"--rate 100", "--stereo-separation 300", "--interpolation sinc"}) {
    ProgramRun r = run(XMPLAY + " --hq " + bad + " " + dir / "m.xm");
    EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
  }
  ProgramRun r = run(XMPLAY + " --mono --wav " + dir / "o.wav " + dir / "m.xm");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("are for --hq"), std::string::npos) << r.out;
}

}  // namespace
