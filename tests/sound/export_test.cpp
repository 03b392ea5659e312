// Sound as users get it: identical renders, the command-line player, and the
// show's exports (video, frames and sound, sound alone) with their failures.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host/audio_output.h"
#include "host/export/png.h"
#include "support/process.h"
#include "support/scratch.h"
#include "tests/sound/sound_fixture.h"

namespace fs = std::filesystem;

namespace {

ProgramRun run(const std::string& command) { return run_program(command); }

const std::string XMPLAY = std::string(BIN_DIR) + "/xmplay";
const std::string DEMO = std::string(BIN_DIR) + "/demo";

// Orders 0 and 1: pattern 0 has a loop over rows 2-4 played twice and a sync
// on row 5; pattern 1 a sync on row 0. Then the song starts over.
testmod::Module trace_module() {
  testmod::Module m = small_module(4, 6, 125);
  m.orders = {0, 1};
  m.patterns[0] = testmod::empty_pattern(8, 4);
  m.patterns[0].at(0, 0, 4) = {49, 1, 0, 0, 0};
  m.patterns[0].at(2, 1, 4) = {0, 0, 0, 0xE, 0x60};
  m.patterns[0].at(4, 1, 4) = {0, 0, 0, 0xE, 0x61};
  m.patterns[0].at(5, 3, 4) = {0, 0, 0, 7, 0x05};
  m.patterns.push_back(testmod::empty_pattern(4, 4));
  m.patterns[1].at(0, 2, 4) = {0, 0, 0, 7, 0x06};
  return m;
}

using RenderTest = SoundTest;

TEST_F(RenderTest, TwoRendersOfTheSameModuleAreIdentical) {
  auto render_once = [&] {
    card_install(0x220);
    xm_card_placement_reset();
    xm_player_reset();
    EXPECT_TRUE(music_start(record(testmod::busy_module(8, 4))));
    CardAudio audio(44100);
    std::vector<int16_t> pcm;
    audio.advance(44100 * 3, pcm);
    music_stop();
    return pcm;
  };
  std::vector<int16_t> a = render_once(), b = render_once();
  ASSERT_EQ(a.size(), size_t(44100 * 3 * 2));
  EXPECT_EQ(a, b);
  int peak = 0;
  for (int16_t s : a) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 1000) << "it is not silence";
}

TEST(Xmplay, RefusesWhatItCannotPlayWithAClearMessage) {
  Scratch dir;
  std::ofstream(dir / "text.xm") << "just some text, not a module at all\n";
  std::vector<uint8_t> whole = testmod::write(trace_module());
  std::ofstream(dir / "cut.xm", std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 400);
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"--help", 0, "usage: xmplay"},
      {"", 2, "no module given"},
      {"--bogus x.xm", 2, "unknown option --bogus"},
      {"--wav", 2, "--wav needs a file name"},
      {"-a", 2, "-a needs a level in dB"},
      {"--amp loud x.xm", 2, "--amp needs a level in dB"},
      {"--amp 30 x.xm", 2, "from -40 to 24"},
      {dir / "missing.xm", 1, "cannot open"},
      {dir / "text.xm", 1, "not an XM module"},
      {dir / "cut.xm", 1, "not a valid XM module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run(XMPLAY + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST(Xmplay, TracePrintsEveryRowPlayedOnceThroughTheSong) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(trace_module(), dir / "song.xm"));
  ProgramRun r = run(XMPLAY + " --sync --trace " + (dir / "song.xm"));
  ASSERT_EQ(r.status, 0) << r.out;
  // (order, row, sync) of every row: the loop plays rows 2-4 twice.
  const int expected[][3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 2, 0}, {0, 3, 0},
                             {0, 4, 0}, {0, 5, 5}, {0, 6, 5}, {0, 7, 5}, {1, 0, 6}, {1, 1, 6}, {1, 2, 6},
                             {1, 3, 6}};
  std::istringstream lines(r.out);
  std::string line;
  size_t k = 0;
  for (; std::getline(lines, line); ++k) {
    ASSERT_LT(k, std::size(expected)) << line;
    double t;
    unsigned order, pattern, row, speed, bpm, sync;
    ASSERT_EQ(std::sscanf(line.c_str(), "t=%lf order=%u pattern=%u row=%u speed=%u bpm=%u sync=0x%x", &t, &order,
                          &pattern, &row, &speed, &bpm, &sync),
              7)
        << line;
    EXPECT_EQ(int(order), expected[k][0]) << line;
    EXPECT_EQ(int(pattern), expected[k][0]) << line;
    EXPECT_EQ(int(row), expected[k][1]) << line;
    EXPECT_EQ(int(sync), expected[k][2]) << line;
    EXPECT_EQ(speed, 6u);
    EXPECT_EQ(bpm, 125u);
    // Row k starts at tick 6k + 1: that many 19.84 ms periods after the start.
    EXPECT_NEAR(t, std::ceil(double(6 * k + 1) * 0.01984 * 44100) / 44100, 0.0005) << line;
  }
  EXPECT_EQ(k, std::size(expected));
}

// A row that a pattern delay (EE2) plays three times is one line of the
// trace; the next row starts three rows' time later.
TEST(Xmplay, TraceListsADelayedRowOnce) {
  Scratch dir;
  testmod::Module m = small_module(2, 6, 125);
  m.patterns[0] = testmod::empty_pattern(4, 2);
  m.patterns[0].at(1, 1, 2) = {0, 0, 0, 0xE, 0xE2};
  ASSERT_TRUE(testmod::write_file(m, dir / "song.xm"));
  ProgramRun r = run(XMPLAY + " --trace " + (dir / "song.xm"));
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<unsigned> rows;
  std::vector<double> times;
  while (std::getline(lines, line)) {
    double t;
    unsigned order, pattern, row;
    ASSERT_EQ(std::sscanf(line.c_str(), "t=%lf order=%u pattern=%u row=%u", &t, &order, &pattern, &row), 4) << line;
    rows.push_back(row);
    times.push_back(t);
  }
  ASSERT_EQ(rows, (std::vector<unsigned>{0, 1, 2, 3})) << r.out;
  EXPECT_NEAR(times[2] - times[1], 3 * 6 * 0.01984, 0.0005);
}

TEST(Xmplay, WavRenderIsTheSongOnceAndTheSameEveryRun) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(trace_module(), dir / "song.xm"));
  ProgramRun a = run(XMPLAY + " --wav " + (dir / "a.wav") + " " + (dir / "song.xm"));
  ProgramRun b = run(XMPLAY + " --wav " + (dir / "b.wav") + " " + (dir / "song.xm"));
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  std::string wa = slurp(dir / "a.wav"), wb = slurp(dir / "b.wav");
  EXPECT_EQ(wa, wb);
  // 15 rows of 6 ticks: the song starts over with tick 91, and the card
  // sounds tick 90 until the interrupt after that.
  uint32_t frames = uint32_t(std::ceil(92 * 0.01984 * 44100));
  ASSERT_EQ(wa.size(), 44 + size_t(frames) * 4);
  EXPECT_EQ(le32_at(wa, 40), frames * 4);
  EXPECT_EQ(le32_at(wa, 24), 44100u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "b.wav", "song.xm"}));
}

// Peak and clipped samples of a 16-bit WAV file.
struct Peaks {
  int peak = 0;
  size_t clipped = 0;
};
Peaks wav_peaks(const std::string& path) {
  std::string w = slurp(path);
  Peaks p;
  for (size_t i = 44; i + 1 < w.size(); i += 2) {
    int v = std::abs(int(int16_t(uint8_t(w[i]) | uint8_t(w[i + 1]) << 8)));
    p.peak = std::max(p.peak, v);
    p.clipped += v >= 32767;
  }
  return p;
}

// Busy modules clip at the card's full level; the default level leaves room
// by channel count, and --amp sets it in dB.
TEST(Xmplay, DefaultLevelLeavesRoomAndAmpSetsIt) {
  Scratch dir;
  for (int channels : {8, 14, 32}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    ASSERT_TRUE(testmod::write_file(testmod::busy_module(channels, 6), dir / "busy.xm"));
    ASSERT_EQ(run(XMPLAY + " --wav " + (dir / "default.wav") + " " + (dir / "busy.xm")).status, 0);
    ASSERT_EQ(run(XMPLAY + " -a 0 --wav " + (dir / "full.wav") + " " + (dir / "busy.xm")).status, 0);
    EXPECT_EQ(wav_peaks(dir / "default.wav").clipped, 0u);
    EXPECT_GT(wav_peaks(dir / "full.wav").clipped, 0u) << "the module is busy enough to clip";
  }
  ASSERT_TRUE(testmod::write_file(testmod::busy_module(4, 3), dir / "four.xm"));
  ASSERT_EQ(run(XMPLAY + " --wav " + (dir / "a.wav") + " " + (dir / "four.xm")).status, 0);
  ASSERT_EQ(run(XMPLAY + " --amp -6.02 --wav " + (dir / "b.wav") + " " + (dir / "four.xm")).status, 0);
  const int four = wav_peaks(dir / "a.wav").peak, half = wav_peaks(dir / "b.wav").peak;
  EXPECT_GT(four, 10000) << "4 channels play at the card's own level";
  EXPECT_NEAR(half, four / 2, 2);
}

// --- the show's exports ------------------------------------------------------

TEST(ShowExport, FramesAndSoundIntoADirectory) {
  Scratch dir;
  ProgramRun r = run(DEMO + " --record " + (dir / "frames/") + " --frames 6");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir / "frames")) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"frame000001.png", "frame000002.png", "frame000003.png",
                                             "frame000004.png", "frame000005.png", "frame000006.png",
                                             "sound.wav"}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frames"}) << "no temporary left";
  std::string wav = slurp(dir / "frames/sound.wav");
  EXPECT_EQ(le32_at(wav, 40), 6u * 44100 / 60 * 4) << "six frames of sound at 60 frames a second";
}

TEST(ShowExport, SoundAloneIsTheSameOnEveryRun) {
  Scratch dir;
  ProgramRun a = run(DEMO + " --wav " + (dir / "a.wav") + " --frames 90 --fps 30");
  ProgramRun b = run(DEMO + " --wav " + (dir / "b.wav") + " --frames 90 --fps 30");
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  std::string wa = slurp(dir / "a.wav");
  EXPECT_EQ(le32_at(wa, 40), 90u * 44100 / 30 * 4);
  EXPECT_EQ(wa, slurp(dir / "b.wav"));
}

TEST(ShowExport, VideoThroughFfmpeg) {
  if (run("ffmpeg -version").status != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch dir;
  ProgramRun r = run(DEMO + " --record " + (dir / "show.mkv") + " --frames 30 --fps 30");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("recorded " + (dir / "show.mkv")), std::string::npos) << r.out;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"show.mkv"}) << "no temporary left";
  ProgramRun probe = run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of compact " +
                  (dir / "show.mkv"));
  EXPECT_NE(probe.out.find("codec_name=h264|width=640|height=480"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=aac|sample_rate=44100"), std::string::npos) << probe.out;
}

// The wide frame in every picture the program writes: PNG recordings and
// frame dumps as computed, a video at 1x doubled with sharp pixels as the
// 4:3 show's is.
TEST(ShowExport, TheWideFrameInEveryOutput) {
  Scratch dir;
  struct Case {
    std::string args, png;
    int w, h;
  };
  const Case cases[] = {
      {"--wide --record " + (dir / "rec/"), dir / "rec/frame000002.png", 432, 240},
      {"--wide --render-scale 2 --headless --dump-frames " + (dir / "dump"), dir / "dump/frame000002.png", 864, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run(DEMO + " --frames 2 " + c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string png = slurp(c.png);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << c.png;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  if (run("ffmpeg -version").status != 0) GTEST_SKIP() << "ffmpeg is not installed";
  ProgramRun r = run(DEMO + " --wide --record " + (dir / "show.mkv") + " --frames 10 --fps 30");
  ASSERT_EQ(r.status, 0) << r.out;
  ProgramRun probe = run("ffprobe -v error -show_entries stream=codec_name,width,height -of compact " +
                         (dir / "show.mkv"));
  EXPECT_NE(probe.out.find("codec_name=h264|width=864|height=480"), std::string::npos) << probe.out;
}

TEST(ShowExport, ExportsThatCannotStartFailBeforeTheShow) {
  Scratch dir;
  struct Case {
    std::string args;
    const char* says;
  };
  const Case cases[] = {
      {"--record " + (dir / "show.avi"), "use FILE.mp4, FILE.mkv or DIR/"},
      {"--wav /nonexistent-directory/x.wav", "cannot create"},
      {"--record " + (dir / "plain-file/sub/"), "Not a directory"},
  };
  std::ofstream(dir / "plain-file") << "a file where a directory would go\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run(DEMO + " --frames 3 " + c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos) << "the show did not run";
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain-file"});
}

// Two outputs in one place, or frames into a directory that already holds
// something, would mix or overwrite each other: refused before the show.
TEST(ShowExport, OutputsThatWouldMeetAreRefused) {
  Scratch dir;
  fs::create_directory(dir / "used");
  std::ofstream(dir / "used/frame000001.png") << "an older frame\n";
  fs::create_symlink("same.wav", dir / "link.wav");
  struct Case {
    std::string args, says;
  };
  const Case cases[] = {
      {"--record " + (dir / "x.mp4") + " --wav " + (dir / "x.mp4"), "--record and --wav name the same place"},
      {"--wav " + (dir / "same.wav") + " --hashes " + (dir / "link.wav"), "--wav and --hashes name the same place"},
      {"--wav " + (dir / "a.wav") + " --hashes " + (dir / "./a.wav"), "--wav and --hashes name the same place"},
      {"--record " + (dir / "frames/") + " --wav " + (dir / "frames/sound.wav"),
       "--wav " + (dir / "frames/sound.wav") + " lies inside the --record directory"},
      {"--record " + (dir / "frames/") + " --dump-frames " + (dir / "frames"),
       "--record and --dump-frames name the same place"},
      {"--hashes - --wav -", "--wav and --hashes cannot both write to standard output"},
      {"--record " + (dir / "used/"), "cannot record into " + (dir / "used/") + ": it is not empty (1 entry)"},
      {"--headless --dump-frames " + (dir / "used"),
       "cannot write frames into " + (dir / "used") + ": it is not empty (1 entry)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run(DEMO + " --frames 3 " + c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos) << "the show did not run";
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.wav", "used"}));
  EXPECT_EQ(slurp(dir / "used/frame000001.png"), "an older frame\n");
}

// The show can stop before its first frame (here: a malformed ULTRASND makes
// the music's start fail): a recording without pictures or sound is a
// failure, reported in our words, never ffmpeg's, and nothing is left.
TEST(ShowExport, AShowThatNeverStartsRecordsNothing) {
  Scratch dir;
  struct Case {
    std::string args;
    const char* what;
  };
  std::vector<Case> exports = {{"--record " + (dir / "frames/"), "recording"},
                               {"--hashes " + (dir / "h.txt"), "writing the hashes"}};
  if (have_program("ffmpeg")) exports.push_back({"--record " + (dir / "bad.mp4"), "recording"});
  for (const Case& e : exports) {
    SCOPED_TRACE(e.args);
    ProgramRun r = run("ULTRASND=bad " + DEMO + " " + e.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Correct ULTRASND variable not found."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo: " + std::string(e.what) + " failed (the show did not start); nothing was written\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("recorded"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ffmpeg"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rror"), std::string::npos) << "no error lines of ffmpeg's: " << r.out;
    EXPECT_TRUE(dir.entries().empty()) << dir.entries()[0];
  }
}

// A file system that runs out of room (a file size limit stands in for a
// full disk): the message names the file and the reason, and every file
// left behind is complete.
TEST(ShowExport, AFullDiskNamesTheFileAndLeavesNoPartialFile) {
  Scratch dir;
  struct Case {
    std::string args, file;
    int status;
  };
  const Case cases[] = {
      {"--headless --dump-frames " + (dir / "dump"), dir / "dump/frame0", 1},
      {"--record " + (dir / "rec/"), dir / "rec/", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProgramRun r = run("trap '' XFSZ; ulimit -f 40; exec " + DEMO + " --frames 900 " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find("cannot write " + c.file), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": File too large"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".part"), std::string::npos) << "no internal names: " << r.out;
  }
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(dir / "dump")) {
    std::string png = slurp(e.path().string());
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    EXPECT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h)) << e.path();
    ++kept;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"dump"}) << "the failed recording left nothing";
}

// A stream that refuses its bytes ends the recording at once, not after the
// whole show: a device that takes no bytes at all (/dev/full) is refused
// before the show starts; a reader that leaves (| head) ends it as soon as
// ffmpeg's next bytes find it gone, and the message says how much went
// out. The frames dumped alongside count how far the show went.
TEST(ShowExport, AStreamThatRefusesItsBytesStopsTheRecordingAtOnce) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch dir;
  ProgramRun full = run(DEMO + " --record /dev/full");
  EXPECT_EQ(full.status, 1) << full.out;
  EXPECT_NE(full.out.find("demo: cannot write /dev/full: No space left on device\n"), std::string::npos) << full.out;
  EXPECT_EQ(full.out.find("Display System"), std::string::npos) << "the show did not start: " << full.out;

  run_program("{ " + DEMO + " --record - --dump-frames " + (dir / "dump") + " 2> " + (dir / "err.txt") +
              "; echo $? > " + (dir / "status") + "; } | head -c 1000 > /dev/null");
  EXPECT_EQ(slurp(dir / "status"), "1\n");
  std::string err = slurp(dir / "err.txt");
  std::smatch said;
  ASSERT_TRUE(std::regex_search(err, said, std::regex("demo: recording failed \\(cannot write -: Broken pipe\\); "
                                                      "([0-9]+) bytes went to standard output\n")))
      << err;
  EXPECT_GE(std::stoul(said[1].str()), 1000u);
  size_t frames = 0;
  for (const auto& e : fs::directory_iterator(dir / "dump")) frames += e.path().extension() == ".png";
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 600u) << "ten seconds of a three-minute show at most";
}

// Without a writable TMPDIR a stream is recorded all the same: nothing of it
// needs a directory (ffmpeg's messages are kept in memory).
TEST(ShowExport, AStreamNeedsNoTemporaryDirectory) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch dir;
  ProgramRun r =
      run_program("{ TMPDIR=/nonexistent " + DEMO + " --frames 6 --record - 2> " + (dir / "err.txt") + "; }", false);
  std::string err = slurp(dir / "err.txt");
  EXPECT_EQ(r.status, 0) << err;
  EXPECT_EQ(r.out.substr(0, 4), "\x1A\x45\xDF\xA3") << "Matroska";
  EXPECT_NE(err.find("demo: recorded -\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("/nonexistent"), std::string::npos) << err;
}

// MP4 counts time in frames: every frame's timestamp is exact (1 / fps), not
// rounded to milliseconds.
TEST(ShowExport, Mp4FramesHaveExactTimestamps) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  Scratch dir;
  ProgramRun r = run(DEMO + " --record " + (dir / "show.mp4") + " --frames 30");
  ASSERT_EQ(r.status, 0) << r.out;
  ProgramRun tb = run("ffprobe -v error -select_streams v -show_entries stream=time_base,r_frame_rate -of csv=p=0 " +
                      (dir / "show.mp4"));
  EXPECT_EQ(tb.out, "60/1,1/60\n");
  ProgramRun packets = run("ffprobe -v error -select_streams v -show_entries packet=pts,duration -of csv=p=0 " +
                           (dir / "show.mp4"));
  std::vector<int> pts;
  std::istringstream lines(packets.out);
  for (std::string line; std::getline(lines, line);) {
    int p = -1, d = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d", &p, &d), 2) << line;
    EXPECT_EQ(d, 1) << line;
    pts.push_back(p);
  }
  std::sort(pts.begin(), pts.end());
  ASSERT_EQ(pts.size(), 30u) << packets.out;
  for (int i = 0; i < 30; ++i) EXPECT_EQ(pts[size_t(i)], pts[0] + i);
}

// Not on a terminal, the progress comes as plain lines every few seconds. A
// reader that waits six seconds before it takes the stream holds the
// recording up that long.
TEST(ShowExport, ProgressLinesWhenNotOnATerminal) {
  Scratch dir;
  ProgramRun r = run("{ " + DEMO + " --frames 600 --wav - 2> " + (dir / "err.txt") +
                     " | { sleep 6; cat > /dev/null; }; }");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string err = slurp(dir / "err.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("demo: recording standard output: ([0-9]+)%, ([0-9]+:[0-9]+) of "
                                                   "0:10, ([0-9]+:[0-9]+) elapsed, ([0-9]+:[0-9]+) left\n")))
      << err;
  int percent = std::stoi(m[1]);
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  EXPECT_EQ(err.find("\rrecording"), std::string::npos) << "no line redrawn in place";
  EXPECT_NE(err.find("demo: recorded -"), std::string::npos) << err;
}

TEST(ShowExport, AnInterruptedExportLeavesNothing) {
  Scratch dir;
  std::string target = dir / "frames/";
  std::string wav = dir / "sound.wav";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(DEMO.c_str(), DEMO.c_str(), "--record", target.c_str(), "--wav", wav.c_str(), "--frames", "100000",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until frames are being written (into a temporary directory beside
  // the target), then interrupt; five minutes only guard against a hang.
  auto tenth_frame_written = [&] {
    for (const std::string& e : dir.entries())
      if (e.rfind("frames.part", 0) == 0 && fs::exists(dir / (e + "/frame000010.png"))) return true;
    return false;
  };
  for (int i = 0; i < 6000 && !tenth_frame_written(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(tenth_frame_written());
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(dir.entries().empty()) << "found " << (dir.entries().empty() ? "" : dir.entries()[0]);
}

}  // namespace
