// The program as a user runs it: a child process, its output and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

ProgramRun run(const std::string& args) {
  return run_program(std::string(BIN_DIR) + "/demo " + args, false);
}

TEST(DemoProgram, HeadlessRunPrintsBannersAndClosingLineInOrder) {
  ProgramRun r = run("--headless --frames 60");
  EXPECT_EQ(r.status, 0);
  size_t ext = r.out.find("Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo\r\n");
  size_t disp = r.out.find("Display System 32bpp v0.9 by Vask / Kestrinavo\r\n");
  size_t bye = r.out.find("Thank you for watching another ZOT production (party ver.).\n\r");
  ASSERT_NE(ext, std::string::npos) << r.out;
  ASSERT_NE(disp, std::string::npos) << r.out;
  ASSERT_NE(bye, std::string::npos) << r.out;
  EXPECT_EQ(ext, 0u);
  EXPECT_LT(ext, disp);
  EXPECT_LT(disp, bye);
  EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

// Under an address-space limit the start either has what it needs or says
// what it could not have, prints the closing line and ends with status 1;
// never an abort. 32 MiB is less than the show needs.
TEST(DemoProgram, TooLittleMemoryEndsTheStartWithAMessage) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer reserves more address space than any of these limits";
  // Where the limit bites depends on the libraries loaded: the machine's or
  // the adapter's memory, or (rarely) a later allocation.
  const std::regex said(
      "demo: (not enough memory for the (emulated machine|display adapter) \\([0-9]+ MiB\\)|out of memory)\n");
  const std::string closing = "Thank you for watching another ZOT production (party ver.).\n\r";
  for (int mib : {28, 32, 36}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    ProgramRun r = run_program("ulimit -v " + std::to_string(mib * 1024) + " && " + std::string(BIN_DIR) +
                               "/demo --headless --frames 3");
    EXPECT_EQ(r.out.find("terminate"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.size() >= closing.size() && r.out.compare(r.out.size() - closing.size(), closing.size(), closing) == 0)
        << r.out;
    if (mib == 32 || r.status != 0) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(std::regex_search(r.out, said)) << r.out;
    }
  }
}

TEST(DemoProgram, HelpAndVersion) {
  ProgramRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: demo"), std::string::npos);
  ProgramRun version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("demo [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}

// Every usage error: status 2, one line naming the fault, one pointing at
// --help, and no show.
TEST(DemoProgram, UsageErrorsSayWhatIsWrongInOneLine) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"--no-such-flag", "demo: unknown option --no-such-flag"},
      {"show.mp4", "demo: unexpected argument show.mp4"},
      {"--frames", "demo: --frames needs a frame count"},
      {"--frames 0", "demo: --frames needs a frame count of 1 or more"},
      {"--frames -3", "demo: --frames needs a frame count"},
      {"--frames 99999999999999999999", "demo: --frames needs a frame count"},
      {"--scale 0", "demo: --scale needs a scale from 1 to 16"},
      {"--fps 5", "demo: --fps needs a frame rate from 10 to 240"},
      {"--record", "demo: --record needs a file or directory"},
      {"--part 0", "demo: --part needs a part from 1 to 15"},
      {"--part 16", "demo: --part needs a part from 1 to 15"},
      {"--volume 101", "demo: --volume needs a volume from 0 to 100"},
      {"--volume loud", "demo: --volume needs a volume from 0 to 100"},
      {"--render-scale 0", "demo: --render-scale needs a render scale from 1 to 4"},
      {"--render-scale 5", "demo: --render-scale needs a render scale from 1 to 4"},
      {"--render-scale", "demo: --render-scale needs a render scale from 1 to 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run_program(std::string(BIN_DIR) + "/demo " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("\nTry 'demo --help' for the options.\n"), std::string::npos) << r.out;
  }
}

// Window settings with no window: the run goes on and says they do nothing.
TEST(DemoProgram, WindowSettingsWithoutAWindowAreReported) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"--headless --scale 3", "demo: --scale has no effect with --headless (no window)"},
      {"--fullscreen --hashes /dev/null", "demo: --fullscreen has no effect with --hashes (no window)"},
      {"--scale 2 --fullscreen --wav /dev/null",
       "demo: --fullscreen and --scale have no effect with --wav (no window)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run_program(std::string(BIN_DIR) + "/demo --frames 2 " + c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Thank you for watching"), std::string::npos) << r.out;
  }
  ProgramRun plain = run_program(std::string(BIN_DIR) + "/demo --headless --frames 2");
  EXPECT_EQ(plain.out.find("no effect"), std::string::npos) << plain.out;
}

TEST(DemoProgram, HeadlessFramesAreTheSameOnEveryRun) {
  std::string a = "/tmp/demo_frames_a", b = "/tmp/demo_frames_b";
  ASSERT_EQ(std::system(("rm -rf " + a + " " + b).c_str()), 0);
  ASSERT_EQ(run("--headless --frames 12 --dump-frames " + a).status, 0);
  ASSERT_EQ(run("--headless --frames 12 --dump-frames " + b).status, 0);
  for (int i : {1, 6, 12}) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%06d.png", i);
    std::string fa = slurp(a + name), fb = slurp(b + name);
    ASSERT_FALSE(fa.empty()) << name;
    EXPECT_EQ(fa, fb) << name;
  }
  EXPECT_TRUE(slurp(a + "/frame000013.png").empty());
  ASSERT_EQ(std::system(("rm -rf " + a + " " + b).c_str()), 0);
}

// The volume scales the sound after the card's mix: the level follows it
// (squared, so 50 is a quarter), the pictures, which follow the music's sync,
// do not change.
TEST(DemoProgram, VolumeScalesTheSoundAndNothingElse) {
  Scratch dir;
  struct Level {
    int volume;
    double gain;
  };
  const Level levels[] = {{100, 1.0}, {50, 0.25}, {30, 0.09}, {0, 0.0}};
  std::vector<std::vector<int16_t>> sound;
  std::vector<std::string> pictures;
  for (const Level& l : levels) {
    std::string v = std::to_string(l.volume);
    ProgramRun r = run("--frames 400 --volume " + v + " --wav " + (dir / (v + ".wav")) + " --hashes " +
                       (dir / (v + ".txt")));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string wav = slurp(dir / (v + ".wav"));
    size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    sound.emplace_back((wav.size() - data - 8) / 2);
    std::memcpy(sound.back().data(), wav.data() + data + 8, sound.back().size() * 2);
    // Each frame's line without its sound hash.
    std::istringstream lines(slurp(dir / (v + ".txt")));
    std::string picture_lines;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("sound", 0) != 0) picture_lines += line.substr(0, line.rfind(' ')) + "\n";
    pictures.push_back(picture_lines);
  }
  int loudest = 0;
  for (int16_t s : sound[0]) loudest = std::max(loudest, std::abs(int(s)));
  ASSERT_GT(loudest, 3000) << "the music plays";
  for (size_t i = 1; i < std::size(levels); ++i) {
    SCOPED_TRACE("volume " + std::to_string(levels[i].volume));
    EXPECT_EQ(pictures[i], pictures[0]);
    ASSERT_EQ(sound[i].size(), sound[0].size());
    double worst = 0;
    for (size_t k = 0; k < sound[0].size(); ++k)
      if (std::abs(int(sound[0][k])) < 32767)
        worst = std::max(worst, std::abs(sound[0][k] * levels[i].gain - sound[i][k]));
    // Both are rounded to whole samples once: half a step each, the full
    // level's scaled.
    EXPECT_LE(worst, 0.5 + 0.5 * levels[i].gain + 1e-3);
  }
}

}  // namespace
