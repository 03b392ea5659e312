// What an export does to whatever its path names: a regular file is replaced
// only when complete, a FIFO, a character device and "-" are written as
// streams and stay what they are, a symbolic link is followed and stays a
// link, a directory is refused. Device nodes are made in the test's own
// directory, never in /dev.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string DEMO = std::string(BIN_DIR) + "/demo";
const std::string XMPLAY = std::string(BIN_DIR) + "/xmplay";
const std::string SONG = std::string(SOURCE_DIR) + "/data/minds.xm";

// Six frames at 60 a second: 4,410 frames of sound.
constexpr size_t SIX_FRAMES_WAV = 44 + 6 * 735 * 4;

struct Outcome {
  int status;
  std::string stdout_bytes, stderr_text;
};

// Runs `command` with standard output and error kept apart.
Outcome run_split(const Scratch& dir, const std::string& command) {
  ProgramRun r = run_program("{ " + command + " 2>" + (dir / "stderr.txt") + "; }", false);
  Outcome o{r.status, r.out, slurp(dir / "stderr.txt")};
  fs::remove(dir / "stderr.txt");
  return o;
}

// Runs `command` while a reader drains the FIFO into `into`; the status is
// the command's.
int run_with_reader(const std::string& fifo, const std::string& into, const std::string& command) {
  return run_program("{ timeout 120 cat " + fifo + " > " + into + " & " + command + " >/dev/null 2>&1; s=$?; wait; exit $s; }")
      .status;
}

// A copy of a kernel character device (1,3 null; 1,7 full) inside the
// scratch directory; false where device nodes cannot be made or opened.
bool make_device(const std::string& path, unsigned minor) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool is_char_device(const std::string& path, unsigned minor) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && ::minor(st.st_rdev) == minor;
}

bool is_fifo(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool is_wav(const std::string& bytes) { return bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0; }

// The WAV export (the show's and the player's) into each kind of target.
TEST(ExportTargets, WavIntoFifoDeviceLinkStdoutAndDirectory) {
  Scratch dir;
  const std::string show = DEMO + " --frames 6 --wav ";
  const std::string player = XMPLAY + " " + SONG + " --wav ";

  // FIFO: the reader gets the whole stream; the FIFO stays a FIFO.
  for (const std::string& program : {show, player}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(run_with_reader(dir / "fifo", dir / "read.wav", program + (dir / "fifo")), 0);
    EXPECT_TRUE(is_fifo(dir / "fifo"));
    std::string got = slurp(dir / "read.wav");
    EXPECT_TRUE(is_wav(got)) << got.size();
    if (program == show) {
      EXPECT_EQ(got.size(), SIX_FRAMES_WAV);
      EXPECT_GT(le32_at(got, 40), 0x7FFFFFFFu) << "a stream's header cannot know its length";
    }
    fs::remove(dir / "fifo");
    fs::remove(dir / "read.wav");
  }

  // "-": the WAV alone on standard output, the console's lines on standard error.
  Outcome o = run_split(dir, show + "-");
  EXPECT_EQ(o.status, 0) << o.stderr_text;
  EXPECT_EQ(o.stdout_bytes.size(), SIX_FRAMES_WAV);
  EXPECT_TRUE(is_wav(o.stdout_bytes));
  EXPECT_NE(o.stderr_text.find("Thank you for watching"), std::string::npos) << o.stderr_text;
  Outcome p = run_split(dir, player + "- --trace");
  EXPECT_EQ(p.status, 0) << p.stderr_text;
  EXPECT_TRUE(is_wav(p.stdout_bytes));
  EXPECT_NE(p.stderr_text.find("order=0 pattern="), std::string::npos) << "the trace moves to standard error";

  // A symbolic link: its target is replaced, the link stays; a dangling link
  // gets its target made.
  std::ofstream(dir / "real.wav") << "old contents";
  ::chmod((dir / "real.wav").c_str(), 0640);
  fs::create_symlink("real.wav", dir / "link.wav");
  fs::create_symlink(dir / "made.wav", dir / "dangling.wav");
  for (const char* link : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    ProgramRun r = run_program(show + (dir / link));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(dir / link));
  }
  EXPECT_EQ(slurp(dir / "real.wav").size(), SIX_FRAMES_WAV);
  EXPECT_EQ(fs::status(dir / "real.wav").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the replacement keeps the file's permissions";
  EXPECT_EQ(slurp(dir / "made.wav").size(), SIX_FRAMES_WAV);

  // A directory is refused before the show starts and stays as it was.
  fs::create_directory(dir / "folder.wav");
  for (const std::string& program : {show, player}) {
    ProgramRun r = run_program(program + (dir / "folder.wav"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("is a directory"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder.wav"));
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"dangling.wav", "folder.wav", "link.wav", "made.wav", "real.wav"}))
      << "no temporary left";
}

TEST(ExportTargets, CharacterDevicesAreWrittenNotReplaced) {
  Scratch dir;
  if (!make_device(dir / "null", 3) || !make_device(dir / "full", 7))
    GTEST_SKIP() << "device nodes cannot be made here (needs root and a file system without nodev)";
  struct Case {
    std::string command;
    unsigned minor;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {DEMO + " --frames 6 --wav " + (dir / "null"), 3, 0, "recorded"},
      {XMPLAY + " --wav " + (dir / "null") + " " + SONG, 3, 0, ""},
      // A full device: the message names the real problem.
      {DEMO + " --frames 6 --wav " + (dir / "full"), 7, 1, "No space left on device"},
      {XMPLAY + " --wav " + (dir / "full") + " " + SONG, 7, 1, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProgramRun r = run_program(c.command);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".part"), std::string::npos) << r.out;
    EXPECT_TRUE(is_char_device(dir / (c.minor == 3 ? "null" : "full"), c.minor));
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full", "null"}));
}

// The video export into the same kinds of target (needs ffmpeg).
TEST(ExportTargets, VideoIntoFifoDeviceLinkAndStdout) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch dir;
  const std::string show = DEMO + " --frames 6 --fps 30 --record ";
  const std::string MATROSKA = "\x1A\x45\xDF\xA3";

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(run_with_reader(dir / "fifo", dir / "read.mkv", show + (dir / "fifo")), 0);
  EXPECT_TRUE(is_fifo(dir / "fifo"));
  EXPECT_EQ(slurp(dir / "read.mkv").substr(0, 4), MATROSKA);
  fs::remove(dir / "fifo");
  fs::remove(dir / "read.mkv");

  Outcome o = run_split(dir, show + "-");
  EXPECT_EQ(o.status, 0) << o.stderr_text;
  EXPECT_EQ(o.stdout_bytes.substr(0, 4), MATROSKA);
  EXPECT_NE(o.stderr_text.find("Thank you for watching"), std::string::npos) << o.stderr_text;

  std::ofstream(dir / "real.mp4") << "old contents";
  fs::create_symlink("real.mp4", dir / "link.mp4");
  ProgramRun r = run_program(show + (dir / "link.mp4"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
  EXPECT_EQ(slurp(dir / "real.mp4").substr(4, 4), "ftyp");

  if (make_device(dir / "null", 3)) {
    ProgramRun n = run_program(show + (dir / "null"));
    EXPECT_EQ(n.status, 0) << n.out;
    EXPECT_TRUE(is_char_device(dir / "null", 3));
  }
  for (const std::string& e : dir.entries()) EXPECT_EQ(e.find(".part"), std::string::npos) << e;
}

TEST(ExportTargets, FramesFollowALinkToADirectory) {
  Scratch dir;
  fs::create_directory(dir / "real");
  fs::create_symlink("real", dir / "frames");
  ProgramRun r = run_program(DEMO + " --frames 2 --record " + (dir / "frames/"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir / "frames"));
  EXPECT_TRUE(fs::exists(dir / "real/frame000002.png"));
  EXPECT_TRUE(fs::exists(dir / "real/sound.wav"));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"frames", "real"}));
  ProgramRun both = run_program(DEMO + " --frames 2 --record - --wav -");
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.out.find("cannot both write to standard output"), std::string::npos) << both.out;
}

}  // namespace
