// --hashes: the fingerprints name exactly the frames --dump-frames writes and
// the samples --wav writes, frame by frame.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "host/export/run_digest.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

struct FrameLine {
  uint64_t number, picture, sound;
  size_t sound_frames;
};

TEST(DemoHashes, NameTheFramesAndSamplesTheExportsWrite) {
  const std::string dir = "/tmp/demo_hashes_test";
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  const int FRAMES = 90;
  ProgramRun r = run_program(std::string(BIN_DIR) + "/demo --headless --frames " + std::to_string(FRAMES) +
                                 " --hashes " + dir + "/h.txt --wav " + dir + "/s.wav --dump-frames " + dir,
                             false);
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<FrameLine> lines;
  uint64_t total = 0, whole = 0;
  std::istringstream text(slurp(dir + "/h.txt"));
  for (std::string line; std::getline(text, line);) {
    FrameLine f{};
    if (std::sscanf(line.c_str(), "sound %" SCNu64 " %" SCNx64, &total, &whole) == 2) continue;
    ASSERT_EQ(std::sscanf(line.c_str(), "%" SCNu64 " %" SCNx64 " %zu %" SCNx64, &f.number, &f.picture,
                          &f.sound_frames, &f.sound),
              4)
        << line;
    EXPECT_EQ(f.number, lines.size() + 1);
    lines.push_back(f);
  }
  ASSERT_EQ(lines.size(), size_t(FRAMES));

  for (int n : {1, 45, FRAMES}) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%06d.png", n);
    std::string png = slurp(dir + name);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << name;
    EXPECT_EQ(digest_words(pixels.data(), pixels.size()), lines[size_t(n - 1)].picture) << name;
  }

  // The WAV's samples, one stereo frame per word as the digest takes them.
  std::string wav = slurp(dir + "/s.wav");
  size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  std::vector<uint32_t> words((wav.size() - data - 8) / 4);
  std::memcpy(words.data(), wav.data() + data + 8, words.size() * 4);
  ASSERT_EQ(words.size(), total);
  EXPECT_EQ(digest_words(words.data(), words.size()), whole);
  size_t at = 0;
  for (const FrameLine& f : lines) {
    ASSERT_LE(at + f.sound_frames, words.size());
    EXPECT_EQ(digest_words(words.data() + at, f.sound_frames), f.sound) << "frame " << f.number;
    at += f.sound_frames;
  }
  EXPECT_LT(total - at, 100u) << "only the resampler's tail follows the last frame";
  ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(DemoHashes, AnUnwritableFileFailsTheRun) {
  ProgramRun r = run_program(std::string(BIN_DIR) + "/demo --headless --frames 3 --hashes /nonexistent/h.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot create /nonexistent/h.txt: No such file or directory"), std::string::npos) << r.out;
}

// A file that cannot be written to its end (here a file size limit of 4 KiB,
// as a full disk would) leaves the old one as it was, and nothing beside it.
TEST(DemoHashes, AFailedWriteLeavesTheOldFile) {
  Scratch dir;
  const std::string file = dir / "h.txt";
  { std::ofstream(file) << "the old hashes\n"; }
  ProgramRun r = run_program("trap '' XFSZ; ulimit -f 8 && " + std::string(BIN_DIR) +
                             "/demo --headless --frames 200 --hashes " + file);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("demo: cannot write " + file + ": File too large"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(file), "the old hashes\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"h.txt"});
}

}  // namespace
