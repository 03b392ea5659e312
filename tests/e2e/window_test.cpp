// The window back end under a virtual X server: the window opens, frames are
// paced by the display's refresh, keys reach it, and the program leaves
// cleanly. Without a display it runs headless and says so. Nothing here
// asserts how long a run took beyond "not less than its frames need": keys
// wait for the show to say it reads them, and every wait gives up only after
// minutes (a hang).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

const std::string DEMO = std::string(BIN_DIR) + "/demo";

// The X and D-Bus client libraries, loaded and unloaded at run time, keep
// allocations past exit that a leak checker cannot attribute; leaks of our
// own code are caught by the tests that run headless.
const std::string XVFB = "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 1024x768x24' ";
// A run that hangs ends after five minutes (status 124).
const std::string HANG_GUARD = "timeout --foreground -k 5 300 ";

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the show in a window in `dir` with `args` and, once it says it reads
// keys (SHOW_SAY_READY), `keys`: shell commands, no single quotes; xdotool
// types, $pid is the show's process. Keys go to the window through the X
// server's test extension: the pointer over the window gives it the keyboard
// (there is no window manager). `keys` may wait with
//   wait_for TEXT [N]    until the show's output has N lines with TEXT (1),
//   wait_played BYTES    until the sound device (SDL's disk driver, played.raw)
//                        has played BYTES more,
// each giving up after five minutes. The show's output and exit status.
ProgramRun run_with_keys(const Scratch& dir, const std::string& args, const std::string& keys,
                         const std::string& env = "") {
  const std::string waits =
      "wait_for() { n=0; until [ \"$(grep -c -- \"$1\" out.txt)\" -ge \"${2:-1}\" ]; do "
      "n=$((n+1)); [ $n -gt 3000 ] && return 1; sleep 0.1; done; }; "
      "played() { stat -c %s played.raw 2>/dev/null || echo 0; }; "
      "wait_played() { t=$(( $(played) + $1 )); n=0; until [ \"$(played)\" -ge $t ]; do "
      "n=$((n+1)); [ $n -gt 3000 ] && return 1; sleep 0.1; done; }; ";
  return run_program("cd " + dir.path() + " && { " + env + XVFB + "sh -c '" + waits + "SHOW_SAY_READY=1 " +
                     HANG_GUARD + DEMO + " " + args + " > out.txt 2>&1 & pid=$!; " +
                     "wait_for \"ready for keys\" && timeout 300 xdotool search --sync --name Kestrinavo > /dev/null && "
                     "xdotool mousemove 512 384 && { " +
                     keys + "; }; wait $pid'; s=$?; cat out.txt; rm out.txt; exit $s; }");
}

TEST(DemoWindow, OpensAndPacesFramesAtTheDisplayRate) {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  auto t0 = std::chrono::steady_clock::now();
  ProgramRun r = run_program(XVFB + HANG_GUARD + DEMO + " --frames 60");
  const std::string& out = r.out;
  double seconds = seconds_since(t0);
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("running headless"), std::string::npos) << out;
  EXPECT_NE(out.find("Thank you for watching"), std::string::npos) << out;
  EXPECT_EQ(out.find("ALSA lib"), std::string::npos) << "the sound library's own chatter is not shown";
  // 60 frames at the virtual screen's 60 Hz take about a second, not less.
  EXPECT_GT(seconds, 0.9) << out;
}

// SDL's fallback drivers open an invisible window that runs in real time:
// with no display to show on, the run is headless (fast) and says why.
TEST(DemoWindow, NoDisplayMeansHeadless) {
  struct Case {
    const char* env;
    const char* says;
  };
  const Case cases[] = {
      {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "DISPLAY is not set"},
      {"env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9271", "cannot open display :9271"},
      {"env SDL_VIDEODRIVER=dummy", "SDL_VIDEODRIVER=dummy shows nothing"},
      {"env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen", "SDL_VIDEODRIVER=offscreen shows nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    // The display client libraries SDL tries keep allocations a leak checker
    // cannot attribute (see XVFB).
    ProgramRun r = run_program("ASAN_OPTIONS=detect_leaks=0 " + std::string(c.env) + " " + HANG_GUARD + DEMO +
                               " --frames 1200");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("demo: no display (") + c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("running headless"), std::string::npos) << r.out;
  }
}

TEST(DemoWindow, AScaleLargerThanTheDesktopIsClampedAndSaid) {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  ProgramRun r = run_program(XVFB + HANG_GUARD + DEMO + " --frames 2 --scale 16");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("--scale 16 does not fit the desktop (1024 x 768 usable); using --scale 3"),
            std::string::npos)
      << r.out;
  ProgramRun fits = run_program(XVFB + HANG_GUARD + DEMO + " --frames 2 --scale 3");
  EXPECT_EQ(fits.out.find("does not fit"), std::string::npos) << fits.out;
}

// The wide frame's window: sized in whole multiples of 432 x 240 (on the
// 1024 x 768 screen at most 2), and a screenshot is the wide frame.
TEST(DemoWindow, TheWideFrameSizesTheWindowAndItsScreenshots) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool not installed";
  Scratch dir;
  ProgramRun r = run_with_keys(dir, "--wide --scale 16 --frames 30000",
                               "xdotool search --name Kestrinavo getwindowgeometry; xdotool key F12; "
                               "wait_for \"demo: saved\"; xdotool key Escape");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("--scale 16 does not fit the desktop (1024 x 768 usable); using --scale 2"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Geometry: 864x480"), std::string::npos) << r.out;
  const std::vector<std::string> shots = dir.entries();
  ASSERT_EQ(shots.size(), 1u) << r.out;
  std::string png = slurp(dir / shots[0]);
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << shots[0];
  EXPECT_EQ(w, 432);
  EXPECT_EQ(h, 240);
}

TEST(DemoWindow, EveryScreenshotGetsItsOwnFile) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool not installed";
  Scratch dir;
  ProgramRun r = run_with_keys(dir, "--frames 30000",
                               "xdotool key F12 key F12 key F12; wait_for \"demo: saved\" 3; xdotool key Escape");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> shots = dir.entries();
  ASSERT_EQ(shots.size(), 3u) << r.out;
  for (const std::string& name : shots) {
    EXPECT_EQ(name.rfind("screenshot-", 0), 0u) << name;
    EXPECT_NE(r.out.find("demo: saved " + name), std::string::npos) << r.out;
    std::string png = slurp(dir / name);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    EXPECT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << name;
  }
}

TEST(DemoWindow, DumpsThePresentedFrames) {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  Scratch dir;
  ProgramRun r = run_program(XVFB + HANG_GUARD + DEMO + " --frames 5 --dump-frames " + (dir / "frames"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("running headless"), std::string::npos) << r.out;
  for (int n = 1; n <= 5; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/frame%06d.png", n);
    std::string png = slurp(dir / name);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << name;
    EXPECT_EQ(w * h, 320 * 240);
  }
  EXPECT_TRUE(slurp(dir / "frames/frame000006.png").empty());
}

// Space pauses: no frame is presented, the show's clock and the music's
// position stand still, the sound device plays silence; Space again goes on
// from exactly there. SDL's "disk" audio driver plays into a file at its own
// pace: that file, less the pause, is the headless run's sound sample for
// sample (the card's output depends only on the samples it has made). The
// keys follow the played file: a second of music, a pause of one and a half,
// and one and a half more.
TEST(DemoWindow, SpacePausesPicturesClockAndMusicTogether) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool not installed";
  // The played sound equals the made one only while the show keeps up with
  // real time, which sanitized code on a busy machine does not.
  if (SANITIZED) GTEST_SKIP() << "not under a sanitizer";
  Scratch dir;
  constexpr int SECOND = 44100 * 4;  // bytes of 16-bit stereo
  const std::string second = std::to_string(SECOND), second_and_half = std::to_string(SECOND * 3 / 2);
  ProgramRun r = run_with_keys(dir, "--frames 30000 --dump-frames frames",
                               "wait_played " + second + "; xdotool key space; wait_for \"paused at\"; "
                               "ls frames | wc -l > held.txt; wait_played " + second_and_half +
                                   "; ls frames | wc -l >> held.txt; "
                                   "xdotool key space; wait_for \"resumed at\"; wait_played " +
                                   second_and_half + "; xdotool key Escape",
                               "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "played.raw") + " ");
  EXPECT_EQ(r.status, 0) << r.out;
  std::smatch paused, resumed;
  ASSERT_TRUE(std::regex_search(r.out, paused, std::regex("demo: paused at ([0-9:.]+), (music at order [0-9]+, row [0-9]+)")))
      << r.out;
  ASSERT_TRUE(std::regex_search(r.out, resumed, std::regex("demo: resumed at ([0-9:.]+), (music at order [0-9]+, row [0-9]+)")))
      << r.out;
  EXPECT_EQ(paused[1], resumed[1]) << "the clock stood still";
  EXPECT_EQ(paused[2], resumed[2]) << "the music stood still (a row lasts 0.1 s)";
  // The frames dumped when the pause began and when it ended.
  std::istringstream held(slurp(dir / "held.txt"));
  int at_pause = -1, at_resume = -2;
  held >> at_pause >> at_resume;
  EXPECT_GT(at_pause, 0) << "frames before the pause";
  EXPECT_EQ(at_pause, at_resume) << "no frame during the pause";
  const size_t frames = size_t(std::distance(std::filesystem::directory_iterator(dir / "frames"),
                                             std::filesystem::directory_iterator{}));
  EXPECT_GT(frames, size_t(at_resume)) << "frames after it";

  // Longer than the windowed run's music, however long a busy machine took.
  ProgramRun headless = run_program(DEMO + " --frames 3600 --wav " + (dir / "headless.wav"));
  ASSERT_EQ(headless.status, 0) << headless.out;
  std::string wav = slurp(dir / "headless.wav");
  std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0);
  std::vector<uint32_t> made = sound_after_silence(wav, wav.find("data") + 8);
  // The pause: the longest run of silence.
  auto [best, best_end] = longest_silence(played);
  ASSERT_GT(best_end - best, size_t(44100)) << "a second of silence or more";
  ASSERT_LE(best, made.size());
  EXPECT_TRUE(std::equal(played.begin(), played.begin() + long(best), made.begin())) << "before the pause";
  // After it the music goes on where it stopped.
  size_t after = played.size() - best_end;
  EXPECT_TRUE(goes_on_after_pause(played, made, best, best_end)) << "after the pause";
  EXPECT_GT(after, size_t(44100)) << "a second of music after the pause";
}

// Space while a part is being sought pauses on the part's first frame.
TEST(DemoWindow, SpaceDuringASeekPausesWhereItArrives) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool not installed";
  // Sanitized code on a busy machine takes minutes to seek to part 11.
  if (SANITIZED) GTEST_SKIP() << "not under a sanitizer";
  Scratch dir;
  ProgramRun r = run_with_keys(dir, "--part 11 --frames 60",
                               "xdotool key space; wait_for \"paused at\"; xdotool key space");
  EXPECT_EQ(r.status, 0) << r.out;
  size_t arrived = r.out.find("demo: part 11 begins at frame");
  size_t paused = r.out.find("demo: paused at");
  size_t resumed = r.out.find("demo: resumed at");
  ASSERT_NE(arrived, std::string::npos) << r.out;
  ASSERT_NE(paused, std::string::npos) << r.out;
  ASSERT_NE(resumed, std::string::npos) << r.out;
  EXPECT_LT(arrived, paused);
  EXPECT_LT(paused, resumed);
  EXPECT_NE(r.out.find("Thank you for watching"), std::string::npos) << r.out;
}

TEST(DemoWindow, ASignalEndsAPause) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool not installed";
  Scratch dir;
  // A pause the signal did not end would hold the run until its guard
  // (status 124).
  ProgramRun r = run_with_keys(dir, "--frames 30000", "xdotool key space; wait_for \"paused at\"; kill -TERM $pid");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("demo: paused at"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Thank you for watching"), std::string::npos) << r.out;
}

TEST(DemoWindow, KeysForVolumeAndTheNextPart) {
  if (!have_program("xvfb-run") || !have_program("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool not installed";
  Scratch dir;
  ProgramRun r = run_with_keys(dir, "--frames 30000 --volume 50",
                               "xdotool key minus key minus key m key m key plus key n key Next; "
                               "wait_for \"part 3 begins at frame\"; xdotool key Escape");
  EXPECT_EQ(r.status, 0) << r.out;
  size_t at = 0;
  for (const char* line : {"demo: volume 40", "demo: volume 30", "demo: muted (M unmutes)", "demo: volume 30",
                           "demo: volume 40", "demo: part 3 begins at frame"}) {
    size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "after " << at << ": " << line << "\n" << r.out;
    if (found != std::string::npos) at = found;
  }
}

// --part in a window: the run gets there unseen, then shows that part's
// frames in real time.
TEST(DemoWindow, BeginsAtAPart) {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  Scratch dir;
  auto t0 = std::chrono::steady_clock::now();
  ProgramRun r = run_program(XVFB + HANG_GUARD + DEMO + " --part 5 --frames 60 --dump-frames " + (dir / "frames"));
  double seconds = seconds_since(t0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("demo: seeking part 5 (0:18.3 into the show)..."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("demo: part 5 begins at frame"), std::string::npos) << r.out;
  // 18 s of show sought through unseen (only the 60 frames after it are
  // dumped), then one second shown in real time: never less.
  EXPECT_GT(seconds, 0.9);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frames"});
  EXPECT_FALSE(slurp(dir / "frames/frame000060.png").empty());
  EXPECT_TRUE(slurp(dir / "frames/frame000061.png").empty());
}

}  // namespace
