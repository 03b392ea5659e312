// Time in xmplay: --start and --end cut a render where the whole song's
// render has those samples (at the card's 44,100 Hz and through the
// resampler from a lower mixing rate alike, and on --hq's mixer), live play
// starts and stops there, and the arrow keys seek by 10 seconds and a
// minute: what the device plays is the render up to the key, then the
// render from 10 s or a minute (of the mode's clock) on or back, sample for
// sample. Each runs in both modes: the card's and --hq's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/sound/xmplay_live.h"

namespace {

// `orders` positions of 32 rows, each with a note of its own pitch every
// fourth row: no two stretches of the song sound alike.
testmod::Module long_tune(int orders, int channels = 4) {
  testmod::Module m = tune(orders, 32, channels);
  for (int o = 0; o < orders; ++o)
    for (int r = 0; r < 32; r += 4) m.patterns[size_t(o)].at(r, 0, channels).note = uint8_t(30 + 2 * o);
  return m;
}

TEST(XmplaySeek, StartAndEndCutTheWholeRenderToTheSample) {
  struct Case {
    int channels;  // 16: the card mixes at 38,587 Hz, the output is resampled
    const char* times;
    double start, end;  // seconds; end < 0: the song's end
  } const cases[] = {
      {4, "--start 1:02.5 --end 70", 62.5, 70},
      {4, "--start 0.3", 0.3, -1},
      {4, "--end 7", 0, 7},
      {16, "--start 20.25 --end 0:25", 20.25, 25},
      {16, "--start 74", 74, -1},
  };
  Scratch dir;
  for (int channels : {4, 16})
    ASSERT_TRUE(testmod::write_file(long_tune(24, channels), dir / ("song" + std::to_string(channels) + ".xm")));
  for (const std::string mode : {"", "--hq"}) {
    for (int channels : {4, 16})
      ASSERT_EQ(run_program(XMPLAY + " " + mode + " --wav " + (dir / "whole.wav") + std::to_string(channels) + " " +
                            (dir / ("song" + std::to_string(channels) + ".xm")))
                    .status,
                0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.channels) + " channels, " + c.times + " " + mode);
      const std::string song = dir / ("song" + std::to_string(c.channels) + ".xm");
      ProgramRun r = run_program(XMPLAY + " " + mode + " " + c.times + " --wav " + (dir / "part.wav") + " " + song);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::vector<uint32_t> whole = wav_frames(dir / "whole.wav" + std::to_string(c.channels)),
                                  part = wav_frames(dir / "part.wav");
      const size_t first = size_t(std::llrint(c.start * 44100));
      const size_t last = c.end < 0 ? whole.size() : size_t(std::llrint(c.end * 44100));
      ASSERT_LT(last, whole.size() + 1);
      ASSERT_EQ(part.size(), last - first);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + long(first)));
    }
  }
}

TEST(XmplaySeek, TheTraceCoversTheStretchRendered) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(long_tune(4), dir / "song.xm"));
  ProgramRun r = run_program(XMPLAY + " --trace --start 3 --end 6 " + (dir / "song.xm"), false);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<double> times;
  for (size_t at = r.out.find("t="); at != std::string::npos; at = r.out.find("t=", at + 1))
    times.push_back(std::stod(r.out.substr(at + 2)));
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.front(), 3.0);
  EXPECT_LT(times.front(), 3.0 + 6 * TICK) << "from the first row at or after --start";
  EXPECT_LT(times.back(), 6.0);
  EXPECT_GE(times.back(), 6.0 - 6 * TICK - 0.001) << "to the last row before --end";
}

TEST(XmplaySeek, AStartPastTheEndIsRefusedAndWritesNothing) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(2, 8), dir / "song.xm"));  // 1.9 s
  ProgramRun r = run_program(XMPLAY + " --start 0:05 --wav " + (dir / "out.wav") + " " + (dir / "song.xm"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("song.xm: --start 0:05.0 is past the song's end (0:01.9)"), std::string::npos) << r.out;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.xm"});
}

// Live: the stretch from --start to --end is what the device plays.
TEST(XmplaySeek, LivePlayFromStartToEnd) {
  for (const std::string mode : {"", "--hq"}) {
    SCOPED_TRACE(mode);
    Scratch dir;
    ASSERT_TRUE(testmod::write_file(long_tune(4), dir / "song.xm"));  // 15 s
    ASSERT_EQ(run_program(XMPLAY + " " + mode + " --wav " + (dir / "song.wav") + " " + (dir / "song.xm")).status, 0);
    ProgramRun r = play(dir, mode + " --start 5 --end 0:07.5 " + (dir / "song.xm"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0),
                                made = wav_frames(dir / "song.wav");
    const size_t first = 5 * 44100, stretch = size_t(2.5 * 44100);
    ASSERT_GE(played.size(), stretch);
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + long(stretch), made.begin() + long(first)));
    // It stops at the first tick from --end on; then the card falls silent
    // within its ramp (--hq's mixer at once).
    size_t sounding = played.size();
    while (sounding > 0 && played[sounding - 1] == 0) --sounding;
    EXPECT_LE(sounding, stretch + size_t(TICK * 44100) + 256);
  }
}

// Right, Up, Left, Down: on 10 s, on a minute, back 10 s, back a minute,
// each a second after the one before.
TEST(XmplaySeek, ArrowKeysSeekByTenSecondsAndAMinute) {
  for (const std::string mode : {"", "--hq"}) {
    SCOPED_TRACE(mode);
    Scratch dir;
    ASSERT_TRUE(testmod::write_file(long_tune(24), dir / "song.xm"));  // 91 s
    ASSERT_EQ(run_program(XMPLAY + " " + mode + " --wav " + (dir / "song.wav") + " " + (dir / "song.xm")).status, 0);
    const std::string second = std::to_string(SECOND);
    ProgramRun r = play(dir, mode + " " + (dir / "song.xm"),
                        "wait_for order; wait_played " + second + "; printf '\\033[C'; wait_for 'on 10 s'; "
                        "wait_played " + second + "; printf '\\033[A'; wait_for 'on 60 s'; "
                        "wait_played " + second + "; printf '\\033[D'; wait_for 'back 10 s'; "
                        "wait_played " + second + "; printf '\\033[B'; wait_for 'back 60 s'; "
                        "wait_played " + second + "; printf q");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0), made = wav_sound(dir / "song.wav");
    std::vector<int64_t> offsets;
    for (int k = -12; k <= 12; ++k) offsets.push_back(int64_t(k) * 441000);
    std::vector<int64_t> tens;
    for (const Piece& p : pieces_of(played, made, offsets)) tens.push_back(p.offset / 441000);
    EXPECT_EQ(tens, (std::vector<int64_t>{0, 1, 7, 6, 0})) << "offsets in 10 s";
  }
}

// A seek back loads the module again on a fresh card: a module that fills
// three of the card's four banks loads a third time (after the load that
// measures its length and the one that plays it).
TEST(XmplaySeek, ASeekBackReloadsALargeModule) {
  Scratch dir;
  testmod::Module m = tune(4, 32);
  for (int i = 0; i < 2; ++i) m.instruments.push_back(m.instruments[0]);
  for (testmod::Instrument& ins : m.instruments) {
    testmod::Sample& s = ins.samples[0];
    s.data.assign(200000, 0);
    for (size_t k = 0; k < s.data.size(); ++k) s.data[k] = int16_t((k / 50) % 2 ? 60 : -60);
    s.loop_length = uint32_t(s.data.size());
  }
  ASSERT_TRUE(testmod::write_file(m, dir / "big.xm"));
  ProgramRun r = play(dir, (dir / "big.xm"),
                      "wait_for order; wait_played " + std::to_string(SECOND) +
                          "; printf '\\033[D'; wait_for 'back 10 s'; wait_played " + std::to_string(SECOND / 2) +
                          "; printf q");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string screen = slurp(dir / "typescript");
  EXPECT_EQ(screen.find("do not fit"), std::string::npos) << screen;
  EXPECT_NE(screen.find("back 10 s"), std::string::npos);
}

}  // namespace
