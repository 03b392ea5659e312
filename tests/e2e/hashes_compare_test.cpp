// hashes_compare: the judge of the i386 and DOS runs against the native one.
// Any difference (a picture, a frame's sound, the whole sound, the number of
// frames) must fail it, and the report must name the part and first frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace {

constexpr int FRAMES = 600;  // frames 1-472 are part 1 at 60 a second, the rest part 2

// A hashes file of FRAMES frames; `frame` (1-based) gets a different picture
// or sound hash when asked, and the closing line may differ.
std::string hashes(int picture_frame = 0, int sound_frame = 0, bool other_sound = false, int frames = FRAMES) {
  std::string s;
  char line[96];
  for (int i = 1; i <= frames; ++i) {
    std::snprintf(line, sizeof line, "%d %016x %d %016x\n", i, i == picture_frame ? 0xBAD : i * 7, 735,
                  i == sound_frame ? 0xBAD : i * 3);
    s += line;
  }
  s += other_sound ? "sound 441000 00000000000000aa\n" : "sound 441000 00000000000000bb\n";
  return s;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Case {
  const char* what;
  std::string other;
  int status;
  const char* report;  // a line (part of one) the report must hold
};

}  // namespace

TEST(HashesCompare, EveryKindOfDifferenceFailsAndIsNamed) {
  const Case cases[] = {
      {"identical", hashes(), 0, "   1     472     472 100.00 %      472 100.00 %   0, 0"},
      {"a picture in part 2", hashes(500), 1, "   2     128     127  99.22 %      128 100.00 %   500, 0"},
      {"a frame's sound in part 1", hashes(0, 3), 1, "   1     472     472 100.00 %      471  99.79 %   0, 3"},
      {"the whole sound", hashes(0, 0, true), 1, "whole sound: different"},
      {"one frame less", hashes(0, 0, false, FRAMES - 1), 1, "frame counts differ: 600 and 599"},
  };
  Scratch dir;
  write(dir / "a.txt", hashes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(dir / "b.txt", c.other);
    ProgramRun r = run_program(std::string(BIN_DIR) + "/hashes_compare " + (dir / "a.txt") + " " + (dir / "b.txt"));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
  }
}

TEST(HashesCompare, AFileThatCannotBeReadIsItsOwnFailure) {
  Scratch dir;
  write(dir / "a.txt", hashes());
  ProgramRun r = run_program(std::string(BIN_DIR) + "/hashes_compare " + (dir / "a.txt") + " " + (dir / "missing.txt"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("cannot read"), std::string::npos) << r.out;
}
