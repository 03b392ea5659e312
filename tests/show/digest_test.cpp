// The whole show at 1x against its committed digest, and the wide show
// against its own: any changed picture or sample shows as the line of its
// second. `make show-digest` regenerates both when the show is meant to
// change.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/process.h"
#include "support/scratch.h"
#include "tools/show_digest.h"

namespace {

std::string frame_lines(int count, const char* picture = "00000000000000aa") {
  std::string s;
  for (int i = 1; i <= count; ++i)
    s += std::to_string(i) + " " + picture + " 735 00000000000000bb\n";
  return s;
}

std::string digest_of(const std::string& hashes) {
  std::string d, why;
  EXPECT_TRUE(show_digest(hashes, &d, &why)) << why;
  return d;
}

std::string line(const std::string& text, int n) {
  std::istringstream in(text);
  std::string l;
  for (int i = 0; i <= n; ++i) std::getline(in, l);
  return l;
}

TEST(ShowDigest, OneLinePerSecondAndTheSoundLineEachChangeWithTheirOwnFrames) {
  const std::string sound = "sound 88200 0123456789abcdef\n";
  const std::string base = digest_of(frame_lines(130) + sound);
  // 130 frames: two whole seconds and ten frames of a third.
  EXPECT_EQ(line(base, 0).rfind("second 0 frames 1-60 ", 0), 0u) << base;
  EXPECT_EQ(line(base, 1).rfind("second 1 frames 61-120 ", 0), 0u) << base;
  EXPECT_EQ(line(base, 2).rfind("second 2 frames 121-130 ", 0), 0u) << base;
  EXPECT_EQ(line(base, 3) + "\n", sound);

  // Frame 60 is the first second's last, 61 the second's first.
  for (int changed : {1, 60, 61, 130}) {
    std::string hashes = frame_lines(130) + sound;
    const std::string number = std::to_string(changed) + " ";
    size_t at = hashes.find("\n" + number) + 1;
    if (changed == 1) at = 0;
    hashes.replace(at + number.size(), 16, "00000000000000ab");
    const std::string d = digest_of(hashes);
    const int second = (changed - 1) / 60;
    for (int l = 0; l < 4; ++l)
      EXPECT_EQ(line(d, l) == line(base, l), l != second) << "frame " << changed << ", line " << l;
  }
  EXPECT_NE(digest_of(frame_lines(130) + "sound 88200 0123456789abcdee\n"), base);
}

TEST(ShowDigest, RefusesTextThatIsNotAHashesFile) {
  const char* cases[] = {
      "",                                                    // no sound line
      "1 aa 735 bb\n3 aa 735 bb\nsound 1 cc\n",              // a frame missing
      "1 aa 735 bb\nsound 1 cc\n2 aa 735 bb\n",              // frames after the sound
      "picture aa\nsound 1 cc\n",                            // not a frame line
  };
  for (const char* c : cases) {
    std::string d, why;
    EXPECT_FALSE(show_digest(c, &d, &why)) << c;
    EXPECT_FALSE(why.empty());
  }
}

// A headless run of the demo with `options` against tests/show/`file`.
void expect_committed_digest(const std::string& options, const std::string& file) {
  Scratch dir;
  const ProgramRun run = run_program(std::string(BIN_DIR) + "/demo --headless" + options + " --hashes " +
                                     (dir / "h.txt") + " >/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  std::string got, why;
  ASSERT_TRUE(show_digest(slurp(dir / "h.txt"), &got, &why)) << why;
  const std::string committed = slurp(std::string(SOURCE_DIR) + "/tests/show/" + file);
  ASSERT_FALSE(committed.empty()) << "tests/show/" << file << " is missing: make show-digest";
  if (got == committed) return;
  std::istringstream a(got), b(committed);
  std::string la, lb;
  while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
  }
  ADD_FAILURE() << "the show" << options << " differs from its digest first at\n  run:       " << la
                << "\n  committed: " << lb
                << "\n(a change meant to alter the show: make show-digest, and commit the digest)";
}

TEST(ShowDigest, TheWholeShowGivesTheCommittedDigest) { expect_committed_digest("", "show.digest"); }

TEST(ShowDigest, TheWideShowGivesItsCommittedDigest) { expect_committed_digest(" --wide", "show-wide.digest"); }

// The frame's width changes no sample: both digests end in the same sound.
TEST(ShowDigest, TheWideShowHasTheSameSound) {
  const std::string four_thirds = slurp(std::string(SOURCE_DIR) + "/tests/show/show.digest");
  const std::string wide = slurp(std::string(SOURCE_DIR) + "/tests/show/show-wide.digest");
  const auto last_line = [](const std::string& d) { return d.substr(d.rfind("\nsound ") + 1); };
  ASSERT_NE(four_thirds.rfind("\nsound "), std::string::npos);
  ASSERT_NE(wide.rfind("\nsound "), std::string::npos);
  EXPECT_EQ(last_line(wide), last_line(four_thirds));
  EXPECT_NE(wide, four_thirds);
}

}  // namespace
