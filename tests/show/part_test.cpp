// Starting at a part: the show runs from its start to the part unseen, so
// what is shown from there on is exactly what the whole run shows, picture
// for picture and sample for sample; a recording holds just that.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "host/export/run_digest.h"
#include "support/process.h"
#include "support/scratch.h"
#include "tools/timeline.h"

namespace {

const std::string DEMO = std::string(BIN_DIR) + "/demo";

struct Hashes {
  std::vector<std::string> frames;  // "picture sound-frames sound-hash", the number left out
  uint64_t sound_frames = 0;
};

Hashes read_hashes(const std::string& path) {
  Hashes h;
  std::istringstream lines(slurp(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("sound ", 0) == 0) {
      h.sound_frames = std::stoull(line.substr(6));
      continue;
    }
    h.frames.push_back(line.substr(line.find(' ') + 1));
  }
  return h;
}

// The frame the run reports as the part's first.
size_t reported_first_frame(const std::string& out, int part) {
  std::smatch m;
  std::regex line("demo: part " + std::to_string(part) + " begins at frame ([0-9]+)");
  return std::regex_search(out, m, line) ? std::stoul(m[1]) : 0;
}

TEST(ShowPart, FromPartFourteenOnEveryFrameAndSampleIsTheWholeRunsOwn) {
  Scratch dir;
  ProgramRun whole = run_program(DEMO + " --headless --hashes " + (dir / "whole.txt"));
  ASSERT_EQ(whole.status, 0) << whole.out;
  ProgramRun part = run_program(DEMO + " --part 14 --hashes " + (dir / "part.txt"));
  ASSERT_EQ(part.status, 0) << part.out;
  EXPECT_NE(part.out.find("demo: seeking part 14 (2:14.9 into the show)..."), std::string::npos) << part.out;

  Hashes w = read_hashes(dir / "whole.txt"), p = read_hashes(dir / "part.txt");
  ASSERT_GT(w.frames.size(), 10000u);
  ASSERT_FALSE(p.frames.empty());
  // Part 14 begins with the first present after the music's end value of
  // part 13 (a row of the timeline): within two frames of that row's time.
  const double expected = timeline::units_seconds(timeline::part_start_units(14)) * 60;
  size_t first = reported_first_frame(part.out, 14);
  EXPECT_NEAR(double(first), expected, 2.5) << part.out;
  ASSERT_GE(first, 1u);
  ASSERT_EQ(w.frames.size() - (first - 1), p.frames.size()) << "the part run shows the rest of the show";
  size_t differ = 0;
  for (size_t i = 0; i < p.frames.size(); ++i) differ += p.frames[i] != w.frames[first - 1 + i];
  EXPECT_EQ(differ, 0u);
  EXPECT_NE(p.frames[0], w.frames[first - 2]) << "the frame before differs (it is part 13's)";
  // All of the sound after the part's first frame, and nothing before it.
  uint64_t before = 0;
  for (size_t i = 0; i + 1 < first; ++i) before += std::stoull(w.frames[i].substr(w.frames[i].find(' ') + 1));
  EXPECT_EQ(p.sound_frames, w.sound_frames - before);
}

// --record from a part: frames numbered from 1, the part's first frame
// first, and its sound.
TEST(ShowPart, ARecordingFromAPartHoldsThatPartOn) {
  Scratch dir;
  ProgramRun hashes = run_program(DEMO + " --part 15 --frames 3 --hashes " + (dir / "h.txt"));
  ASSERT_EQ(hashes.status, 0) << hashes.out;
  ProgramRun rec = run_program(DEMO + " --part 15 --frames 3 --record " + (dir / "rec/"));
  ASSERT_EQ(rec.status, 0) << rec.out;
  EXPECT_EQ(reported_first_frame(rec.out, 15), reported_first_frame(hashes.out, 15));
  std::istringstream lines(slurp(dir / "h.txt"));
  std::string wav = slurp(dir / "rec/sound.wav");
  size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  size_t at = data + 8;
  for (int n = 1; n <= 3; ++n) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    uint64_t number = 0, picture = 0, sound = 0;
    size_t sound_frames = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%" SCNu64 " %" SCNx64 " %zu %" SCNx64, &number, &picture, &sound_frames,
                          &sound),
              4);
    char name[32];
    std::snprintf(name, sizeof name, "rec/frame%06d.png", n);
    std::string png = slurp(dir / name);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << name;
    EXPECT_EQ(digest_words(pixels.data(), pixels.size()), picture) << name;
    ASSERT_LE(at + sound_frames * 4, wav.size());
    std::vector<uint32_t> words(sound_frames);
    std::memcpy(words.data(), wav.data() + at, sound_frames * 4);
    EXPECT_EQ(digest_words(words.data(), words.size()), sound) << "sound of frame " << n;
    at += sound_frames * 4;
  }
}

}  // namespace
