// --hashes: the fingerprints name exactly the frames --dump-frames writes and
// the samples --wav writes, frame by frame; the file is an export like the
// others (checked before the show, replaced only when complete, a stream
// when the path names one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "host/export/run_digest.h"
#include "support/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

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

// A target the hashes cannot go to is refused as --wav's would be, before
// the show starts: one line, status 1, the show's own lines never printed.
TEST(DemoHashes, TargetsThatCannotBeWrittenAreRefusedBeforeTheShow) {
  Scratch dir;
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    std::string target, says;
    std::string wrap = "";  // runs the program inside this shell command
  };
  std::vector<Case> cases = {
      {dir / "folder", "demo: cannot write " + (dir / "folder") + ": it is a directory"},
      {"/nonexistent/h.txt", "demo: cannot create /nonexistent/h.txt: No such file or directory"},
      {"/dev/full", "demo: cannot write /dev/full: No space left on device"},
      {"/dev/fd/9", "demo: cannot write /dev/fd/9: Bad file descriptor"},
  };
  // A read-only file system of the test's own, where a private mount is
  // allowed.
  const std::string ro = dir / "ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  const std::string mount = "unshare -rm sh -c 'mount -t tmpfs -o ro none " + ro + " && exec \"$0\" \"$@\"' ";
  if (run_program(mount + "true").status == 0)
    cases.push_back({ro + "/h.txt", "demo: cannot create " + ro + "/h.txt: Read-only file system", mount});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ProgramRun r = run_program(c.wrap + std::string(BIN_DIR) + "/demo --frames 3 --hashes " + c.target);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Display System"), std::string::npos) << "the show did not start: " << r.out;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "ro"}));
}

// A path that names an open descriptor is that stream, written where it
// stands: onto a pipe it carries the hashes alone (standard output's console
// lines move to standard error, as with "-"); into a file the shell opened
// it is written in place, never replaced, after what the file held; another
// descriptor leaves the console's lines on standard output.
TEST(DemoHashes, APathNamingAnOpenDescriptorIsThatStream) {
  Scratch dir;
  const std::string demo = std::string(BIN_DIR) + "/demo --frames 20 --hashes ";
  ASSERT_EQ(run_program(demo + (dir / "ref.txt")).status, 0);
  const std::string hashes = slurp(dir / "ref.txt");
  ASSERT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 21);
  const std::string console = "Display System 32bpp v0.9 by Vask / Kestrinavo";
  struct Case {
    std::string shell;                 // the run, "@" the scratch directory
    std::string stdout_bytes;          // what reached standard output ("" ignores it)
    std::string file;                  // the file the shell redirected, if any
    std::string file_bytes;            // and what it must hold afterwards
    bool console_on_stdout;
  };
  const Case cases[] = {
      {demo + "/dev/stdout", hashes, "", "", false},
      {demo + "/dev/fd/1", hashes, "", "", false},
      {demo + "/proc/self/fd/1", hashes, "", "", false},
      {demo + "-", hashes, "", "", false},
      {demo + "/dev/stdout > @/out.txt", "", "out.txt", hashes, false},
      {demo + "/dev/stdout >> @/out.txt", "", "out.txt", "kept\n" + hashes, false},
      {demo + "/dev/fd/5 5> @/out.txt", "", "out.txt", hashes, true},
  };
  for (const Case& c : cases) {
    std::string command = std::regex_replace(c.shell, std::regex("@"), dir.path());
    SCOPED_TRACE(command);
    struct stat before {};
    if (!c.file.empty()) {
      std::ofstream(dir / c.file) << "kept\n";
      ASSERT_EQ(stat((dir / c.file).c_str(), &before), 0);
    }
    ProgramRun r = run_program("{ " + command + " 2> " + (dir / "err.txt") + "; }", false);
    const std::string err = slurp(dir / "err.txt");
    EXPECT_EQ(r.status, 0) << err;
    if (!c.stdout_bytes.empty()) {
      EXPECT_EQ(r.out, c.stdout_bytes);
    }
    EXPECT_NE((c.console_on_stdout ? r.out : err).find(console), std::string::npos) << err;
    EXPECT_NE((c.console_on_stdout ? r.out : err).find("Thank you for watching"), std::string::npos) << err;
    if (!c.file.empty()) {
      EXPECT_EQ(slurp(dir / c.file), c.file_bytes);
      struct stat after {};
      ASSERT_EQ(stat((dir / c.file).c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the file was written, not replaced";
      fs::remove(dir / c.file);
    }
    fs::remove(dir / "err.txt");
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ref.txt"});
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
  EXPECT_NE(r.out.find("demo: writing the hashes failed (cannot write " + file +
                      ": File too large); nothing was written\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(slurp(file), "the old hashes\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"h.txt"});
}

}  // namespace
