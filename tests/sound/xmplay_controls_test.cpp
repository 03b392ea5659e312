// xmplay as a tracker player's user drives it: --info, a module on standard
// input, --volume, --loop, and the keys of live play (pause, order by order,
// quit). Live play goes through SDL's "disk" audio driver, which plays into a
// file in real time; keys come through a pseudo-terminal (script(1)).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"
#include "tests/sound/sound_fixture.h"
#include "tests/sound/xmplay_live.h"

namespace {

TEST(XmplayControls, InfoDescribesTheModuleWithoutPlayingIt) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(3, 16), dir / "song.xm"));
  ProgramRun info = run_program(XMPLAY + " --info " + (dir / "song.xm"));
  ASSERT_EQ(info.status, 0) << info.out;
  // 48 rows of 6 ticks; the tick that comes back sounds until the next.
  char length[32];
  std::snprintf(length, sizeof length, "0:%06.3f", (48 * 6 + 2) * TICK);
  EXPECT_EQ(info.out,
            "title       test module\n"
            "tracker     testmod\n"
            "format      XM 1.04, linear frequency table\n"
            "channels    4\n"
            "patterns    3 (the song: 3 order positions, restarting at 0)\n"
            "instruments 1\n"
            "samples     1 (64 bytes)\n"
            "tempo       speed 6, 125 BPM\n"
            "length      " +
                std::string(length) +
                "\n"
                "names         1 instrument\n");
  // The length is what a render plays.
  ASSERT_EQ(run_program(XMPLAY + " --wav " + (dir / "song.wav") + " " + (dir / "song.xm")).status, 0);
  double rendered = double(slurp(dir / "song.wav").size() - 44) / 4 / 44100;
  EXPECT_NEAR(rendered, (48 * 6 + 2) * TICK, 1.0 / 44100);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.wav", "song.xm"})) << "--info wrote nothing";
}

TEST(XmplayControls, AModuleOnStandardInput) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(2, 8), dir / "song.xm"));
  ASSERT_EQ(run_program(XMPLAY + " --wav " + (dir / "file.wav") + " " + (dir / "song.xm")).status, 0);
  ProgramRun piped = run_program("cat " + (dir / "song.xm") + " | " + XMPLAY + " --wav " + (dir / "piped.wav") + " -");
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(slurp(dir / "piped.wav"), slurp(dir / "file.wav"));
  ProgramRun info = run_program(XMPLAY + " --info - < " + (dir / "song.xm"));
  EXPECT_NE(info.out.find("patterns    2 (the song: 2 order positions"), std::string::npos) << info.out;
  ProgramRun text = run_program("echo hello | " + XMPLAY + " -");
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("xmplay: standard input: not an XM module"), std::string::npos) << text.out;
}

TEST(XmplayControls, UsageErrorsAndVersion) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"--version", 0, "xmplay "},
      {"--loop --wav x.wav song.xm", 2, "xmplay: --loop plays until stopped: not with --wav or --trace\n"},
      {"--info --trace song.xm", 2, "xmplay: --info plays nothing: not with --wav, --trace or --loop\n"},
      {"--volume 101 song.xm", 2, "xmplay: --volume needs a volume from 0 to 100\n"},
      {"--bogus song.xm", 2, "xmplay: unknown option --bogus\n"},
      {"--wav - -", 2, "xmplay: the module and the WAV cannot both use standard input/output\n"},
      {"--wav x.wav a.xm b.xm", 2, "xmplay: --wav and --trace take one module (several files are a playlist to play)\n"},
      {"- a.xm -", 2, "xmplay: standard input (-) can be given only once\n"},
      {"--start 1:75 a.xm", 2, "xmplay: --start needs a time such as 90, 1:30 or 1:30.5\n"},
      {"--start 30 --end 0:20 a.xm", 2, "xmplay: --end must come after --start\n"},
      {"--info --end 20 a.xm", 2, "xmplay: --info plays nothing: not with --start or --end\n"},
      {"--loop --end 20 a.xm", 2, "xmplay: --loop plays until stopped: not with --end\n"},
      {"--seed 5 a.xm b.xm", 2, "xmplay: --seed sets the order of --shuffle: not without it\n"},
      {"--shuffle --seed -1 a.xm", 2, "xmplay: --seed needs a whole number from 0 up\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run_program(XMPLAY + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
  }
}

// Live play is the render, sample for sample, at the volume asked for.
// Live play of `args` sounds as the render `wav`: the whole song, sample
// for sample after the device's first silence.
void expect_live_is_the_render(const Scratch& dir, const std::string& args, const std::string& wav) {
  ProgramRun r = play(dir, args);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0), made = wav_sound(wav);
  ASSERT_GT(made.size(), 10000u);
  ASSERT_GE(played.size(), made.size()) << "the whole song played";
  EXPECT_TRUE(std::equal(made.begin(), made.end(), played.begin()));
}

TEST(XmplayControls, LivePlayIsTheRenderAtItsVolume) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(2, 8), dir / "song.xm"));
  ASSERT_EQ(run_program(XMPLAY + " --volume 50 --wav " + (dir / "song.wav") + " " + (dir / "song.xm")).status, 0);
  ASSERT_EQ(run_program(XMPLAY + " --wav " + (dir / "full.wav") + " " + (dir / "song.xm")).status, 0);
  expect_live_is_the_render(dir, "--volume 50 " + (dir / "song.xm"), dir / "song.wav");
  std::vector<uint32_t> made = wav_sound(dir / "song.wav");
  std::vector<uint32_t> full = wav_sound(dir / "full.wav");
  int16_t loud = 0, half = 0;
  for (size_t i = 0; i < made.size(); ++i) {
    loud = std::max(loud, int16_t(full[i] & 0xFFFF));
    half = std::max(half, int16_t(made[i] & 0xFFFF));
  }
  EXPECT_NEAR(double(half), loud * 0.25, 1.0) << "50 is a quarter of the amplitude";
}

// --hq plays live what it renders, and its screen and --info give the length
// at the tracker's time (16 rows of 0.12 s: 1.920 s; the card's timer 1.944 s).
TEST(XmplayControls, LiveHqIsTheHqRenderWithItsLength) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(2, 8), dir / "song.xm"));
  ASSERT_EQ(run_program(XMPLAY + " --hq --wav " + (dir / "song.wav") + " " + (dir / "song.xm")).status, 0);
  expect_live_is_the_render(dir, "--hq " + (dir / "song.xm"), dir / "song.wav");
  EXPECT_NE(slurp(dir / "typescript").find(" 0:01.9"), std::string::npos) << slurp(dir / "typescript");
  for (const char* mode : {"--hq", ""}) {
    ProgramRun info = run_program(XMPLAY + " " + mode + " --info " + (dir / "song.xm"));
    EXPECT_NE(info.out.find(*mode ? "length      0:01.920" : "length      0:01.944"), std::string::npos) << info.out;
  }
}

// Space holds the card: the device plays silence meanwhile, and the song
// goes on from the sample where it stopped. Q quits before the song ends.
TEST(XmplayControls, SpacePausesAndTheSongGoesOnWhereItStopped) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(4, 32), dir / "song.xm"));  // 15 s
  ASSERT_EQ(run_program(XMPLAY + " --wav " + (dir / "song.wav") + " " + (dir / "song.xm")).status, 0);
  // A second of music, a pause of one and a half, a second more.
  ProgramRun r = play(dir, (dir / "song.xm"),
                      "wait_for order; wait_played " + std::to_string(SECOND) + "; printf ' '; wait_for paused; "
                      "wait_played " + std::to_string(SECOND * 3 / 2) + "; printf ' '; wait_sound; "
                      "wait_played " + std::to_string(SECOND) + "; printf q");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0), made = wav_sound(dir / "song.wav");
  // The pause: the longest run of silence (the tune has no rest of its own).
  auto [best, best_end] = longest_silence(played);
  EXPECT_GT(best_end - best, size_t(44100)) << "a second of silence or more";
  size_t after = played.size() - best_end;
  ASSERT_GT(after, size_t(22050));
  ASSERT_LE(best + after, made.size()) << "quit before the song's end";
  EXPECT_TRUE(std::equal(played.begin(), played.begin() + long(best), made.begin())) << "before the pause";
  EXPECT_TRUE(goes_on_after_pause(played, made, best, best_end)) << "after the pause";
}

// PgDn goes to the next order position's first row: two presses early in a
// 4-position song leave the last position to play, and the song ends after
// it. ] and [ are the same keys.
TEST(XmplayControls, PageKeysMoveByOneOrderPosition) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(4, 32), dir / "song.xm"));  // 3.8 s a position
  ProgramRun r = play(dir, (dir / "song.xm"),
                      "wait_for order; wait_played " + std::to_string(SECOND / 2) + "; printf '\\033[6~'; "
                      "wait_for 'order   1/'; wait_played " + std::to_string(SECOND * 3 / 10) +
                          "; printf ']\\033[6~['");
  ASSERT_EQ(r.status, 0) << r.out;
  // Heard: half a second, a third, then positions 2 and 3 in full.
  double seconds = double(sound_after_silence(slurp(dir / "played.raw"), 0).size()) / 44100;
  // Keys that a busy machine acts on late add to the first parts; one move
  // fewer would leave three positions to play.
  EXPECT_GT(seconds, 2 * 32 * 6 * TICK);
  EXPECT_LT(seconds, 3 * 32 * 6 * TICK);
}

// --loop: the song that would end plays on from where it starts over.
TEST(XmplayControls, LoopPlaysOnUntilStopped) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(tune(2, 8), dir / "song.xm"));  // 1.9 s
  ProgramRun r = play(dir, (dir / "song.xm") + " --loop",
                      "wait_for order; wait_played " + std::to_string(SECOND * 4) + "; printf q");
  ASSERT_EQ(r.status, 0) << r.out;
  double seconds = double(sound_after_silence(slurp(dir / "played.raw"), 0).size()) / 44100;
  // Four seconds of the device after the player showed its first line.
  EXPECT_GT(seconds, 2.5) << "on past the song's end";
}

}  // namespace
