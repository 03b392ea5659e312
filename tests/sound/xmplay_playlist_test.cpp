// Several files on xmplay's command line: one after another, a file that
// does not load said in one line and skipped, N and P between them,
// --shuffle's order kept by --seed; the screen's keys (help, instruments,
// an unknown key); and plain lines where standard output is no terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/sound/xmplay_live.h"

namespace {

// Song `n`: a short tune in a pitch of its own, 0.95 s a position.
testmod::Module song(int n, int orders = 1) {
  testmod::Module m = tune(orders, 8);
  m.title = "song " + std::to_string(n);
  for (testmod::Pattern& p : m.patterns)
    for (int r = 0; r < p.rows; r += 4) p.at(r, 0, 4).note = uint8_t(40 + 7 * n);
  return m;
}

// Where `part` (its first 2,048 frames) next sounds in `played` from `from`
// on; npos when it does not.
size_t find_in(const std::vector<uint32_t>& played, const std::vector<uint32_t>& part, size_t from) {
  if (part.size() < 2048 || from > played.size()) return std::string::npos;
  auto at = std::search(played.begin() + long(from), played.end(), part.begin(), part.begin() + 2048);
  return at == played.end() ? std::string::npos : size_t(at - played.begin());
}

TEST(XmplayPlaylist, FilesPlayInTurnAndOneThatFailsIsSkipped) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(song(1), dir / "a.xm"));
  ASSERT_TRUE(testmod::write_file(song(2), dir / "b.xm"));
  std::ofstream(dir / "bad.xm") << "not a module\n";
  for (const char* f : {"a", "b"})
    ASSERT_EQ(run_program(XMPLAY + " --wav " + (dir / (std::string(f) + ".wav")) + " " + (dir / f) + ".xm").status, 0);
  ProgramRun r = play(dir, (dir / "a.xm") + " " + (dir / "bad.xm") + " " + (dir / "b.xm"));
  EXPECT_EQ(r.status, 1) << "a file could not be played";
  const std::string screen = slurp(dir / "typescript");
  EXPECT_NE(screen.find("xmplay: " + (dir / "bad.xm") + ": not an XM module"), std::string::npos) << screen;
  EXPECT_NE(screen.find("a.xm  1/3"), std::string::npos);
  EXPECT_NE(screen.find("b.xm  2/2"), std::string::npos) << "the list without the file that failed";
  // Each song whole, one after the other.
  const std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0),
                              a = wav_sound(dir / "a.wav"), b = wav_sound(dir / "b.wav");
  ASSERT_GE(played.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), played.begin()));
  const size_t at = find_in(played, b, a.size());
  ASSERT_NE(at, std::string::npos) << "b follows a";
  ASSERT_GE(played.size(), at + b.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), played.begin() + long(at)));

  // Alone, a file that fails ends the run.
  ProgramRun alone = run_program(XMPLAY + " " + (dir / "bad.xm") + " < /dev/null");
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.out, "xmplay: " + (dir / "bad.xm") + ": not an XM module\n");
}

// --info describes every file; one that cannot be read says so in its place.
TEST(XmplayPlaylist, InfoDescribesEachFile) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(song(1), dir / "a.xm"));
  ASSERT_TRUE(testmod::write_file(song(2), dir / "b.xm"));
  std::ofstream(dir / "bad.xm") << "not a module\n";
  ProgramRun r = run_program(XMPLAY + " --info " + (dir / "a.xm") + " " + (dir / "bad.xm") + " " + (dir / "b.xm"));
  EXPECT_EQ(r.status, 1);
  const size_t a = r.out.find("file        " + (dir / "a.xm") + "\ntitle       song 1\n"),
               bad = r.out.find("xmplay: " + (dir / "bad.xm") + ": not an XM module\n"),
               b = r.out.find("\nfile        " + (dir / "b.xm") + "\ntitle       song 2\n");
  EXPECT_NE(a, std::string::npos) << r.out;
  EXPECT_NE(bad, std::string::npos) << r.out;
  EXPECT_NE(b, std::string::npos) << r.out;
}

// N and P: a, N to b, P back to a, N twice to c.
TEST(XmplayPlaylist, NextAndPreviousKeysMoveThroughTheList) {
  Scratch dir;
  std::vector<std::vector<uint32_t>> made;
  std::string files;
  for (int n = 0; n < 3; ++n) {
    const std::string name = dir / (std::string(1, char('a' + n)) + ".xm");
    ASSERT_TRUE(testmod::write_file(song(n, 8), name));  // 7.6 s
    ASSERT_EQ(run_program(XMPLAY + " --wav " + (dir / "s.wav") + " " + name).status, 0);
    made.push_back(wav_sound(dir / "s.wav"));
    files += " " + name;
  }
  const std::string half = std::to_string(SECOND / 2);
  ProgramRun r = play(dir, files,
                      "wait_for '1/3'; wait_played " + half + "; printf n; wait_for '2/3'; wait_played " + half +
                          "; printf p; wait_played " + half + "; printf n; wait_played " + half +
                          "; printf n; wait_for '3/3'; wait_played " + half + "; printf q");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint32_t> played = sound_after_silence(slurp(dir / "played.raw"), 0);
  size_t at = 0;
  for (int n : {0, 1, 0, 1, 2}) {
    SCOPED_TRACE("song " + std::to_string(n) + " after " + std::to_string(at) + " frames");
    at = find_in(played, made[size_t(n)], at);
    ASSERT_NE(at, std::string::npos);
    ++at;
  }
}

// The keys panel, the instruments' names and an unknown key, on the screen.
TEST(XmplayPlaylist, TheScreenAnswersItsKeys) {
  Scratch dir;
  testmod::Module m = tune(4, 32);
  m.instruments[0].name = "Lead by Someone";
  ASSERT_TRUE(testmod::write_file(m, dir / "song.xm"));
  ProgramRun r = play(dir, (dir / "song.xm"),
                      "wait_for order; printf x; wait_for 'unknown key x'; printf h; wait_for 'these keys'; "
                      "printf i; wait_for 'Lead by Someone'; printf '\\033[15~'; wait_for 'unknown key ^\\[\\[15~'; "
                      "printf q");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string screen = slurp(dir / "typescript");
  for (const char* shown :
       {"unknown key x: H lists the keys", "N P        next / previous file", "1> Lead by Someone", "^[[15~"})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown;
}

// Standard output not a terminal: a plain line per song, no escapes; with
// --shuffle the seed first, and the same seed plays the same order.
TEST(XmplayPlaylist, PlainLinesAndAShuffleItsSeedRepeats) {
  Scratch dir;
  std::string files;
  for (int n = 0; n < 4; ++n) {
    const std::string name = dir / (std::string(1, char('a' + n)) + ".xm");
    ASSERT_TRUE(testmod::write_file(song(n), name));
    files += " " + name;
  }
  auto run = [&](const std::string& args) {
    return run_program("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + (dir / "played.raw") + " timeout 300 " + XMPLAY +
                       " " + args + files + " < /dev/null");
  };
  ProgramRun plain = run("");
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("playing 1/4 a.xm: \"song 0\" (testmod), 4 channels, 0:01.0\n"), std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("playing 4/4 d.xm"), std::string::npos) << plain.out;

  ProgramRun first = run("--shuffle --seed 11"), again = run("--shuffle --seed 11");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.rfind("shuffled: --seed 11\n", 0), 0u) << first.out;
  EXPECT_EQ(first.out, again.out);
  for (const char* f : {"a.xm", "b.xm", "c.xm", "d.xm"}) EXPECT_NE(first.out.find(f), std::string::npos) << f;
  ProgramRun unseeded = run("--shuffle");
  EXPECT_EQ(unseeded.out.rfind("shuffled: --seed ", 0), 0u) << "the seed to play it again" << unseeded.out;
}

}  // namespace
