// The live screen. A golden text holds what it shows of a real module a
// second in (the player's position, the meters of its channels, the panels)
// at two widths, in UTF-8 and in ASCII; `make goldens` rewrites it
// (SHOW_UPDATE_GOLDENS=1). Every line keeps to the width and no text of a
// module reaches the terminal as a control byte. Frames are redrawn in
// place; without a terminal, plain lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "apps/xmplay/cli.h"
#include "apps/xmplay/module.h"
#include "apps/xmplay/screen.h"
#include "apps/xmplay/song.h"
#include "driver/files.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "music/xm_load.h"
#include "support/process.h"
#include "support/scratch.h"
#include "tools/xm_testmod.h"

namespace {

using namespace xmplay;

// Eight channels: six sound at volumes from full to low, one has played out
// its one-shot sample (silent, though the player still holds its volume),
// one never plays. Six named instruments, one name empty.
testmod::Module fixture() {
  testmod::Module m;
  m.title = "Golden screen";
  m.channels = 8;
  m.orders = {0, 1, 0};
  testmod::Sample looped;
  for (int i = 0; i < 64; ++i) looped.data.push_back(int16_t(i < 32 ? 3000 : -3000));
  looped.loop = 1;
  looped.loop_length = 64;
  testmod::Sample once = looped;
  once.loop = 0;
  for (const char* name : {"bass", "lead", "pad", "drums", "", "hihat"}) {
    testmod::Instrument ins;
    ins.name = name;
    ins.samples.push_back(std::string(name) == "drums" ? once : looped);
    m.instruments.push_back(ins);
  }
  for (int p = 0; p < 2; ++p) {
    m.patterns.push_back(testmod::empty_pattern(32, 8));
    testmod::Pattern& pat = m.patterns.back();
    const uint8_t volumes[] = {0x50, 0x40, 0x30, 0x50, 0x20, 0x18};  // volume column: 0x10 + volume
    const uint8_t instruments[] = {1, 2, 3, 4, 6, 1};
    for (int c = 0; c < 6; ++c) pat.at(0, c, 8) = {uint8_t(49 + c * 3), instruments[c], volumes[c], 0, 0};
  }
  return m;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The fixture played for `seconds` through the same output chain as a
// render (the card's, or with `high` --hq's mixer), then the view the
// screen would show.
View view_after(const std::string& path, double seconds, bool high = false) {
  machine_init();
  file_source = FILE_SOURCE_HOST;
  xm_effect7_is_sync = 0;
  Request q;
  q.high = high;
  Track t;
  EXPECT_TRUE(open_track(path, q, Purpose::Play, &t));
  CardAudio audio(44100);
  std::vector<int16_t> out(1024);
  while (song_seconds() < seconds) {
    if (high) {
      hq_player->render_s16(out.data(), 512, 2, 1.0f);
      continue;
    }
    audio.advance(512, out);
    out.clear();
  }
  View v;
  read_track_view(t, q, 1, 3, &v);
  read_song_view(t.timing, 1.0f, &v);
  close_track(t);
  return v;
}

TEST(Screen, GoldenTextOfAModuleASecondIn) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(fixture(), dir / "golden.xm"));
  View v = view_after(dir / "golden.xm", 1.0);
  // What the song made of the channels: the one-shot sample has played out.
  ASSERT_EQ(v.meters.size(), 8u);
  EXPECT_GT(v.meters[0], v.meters[2]);
  EXPECT_EQ(v.meters[3], 0.0f) << "played out";
  EXPECT_EQ(v.meters[7], 0.0f) << "never played";
  EXPECT_EQ(v.instruments[4], 5) << "instrument 6, 0-based";

  std::string text;
  text += "--- playing, UTF-8, 80 columns\n" + joined(screen_lines(v, {80, true}));
  v.shuffled = true;
  v.seed = 482913;
  v.volume = 70;
  v.paused = true;
  v.message = "unknown key x: H lists the keys";
  v.panel = Panel::Keys;
  text += "--- shuffled, paused, a message, the keys; ASCII, 60 columns\n" + joined(screen_lines(v, {60, false}));
  v.panel = Panel::Instruments;
  v.message.clear();
  text += "--- the instruments, 80 columns\n" + joined(screen_lines(v, {80, true}));

  const std::string golden = std::string(SOURCE_DIR) + "/tests/xmplay/golden/screen.txt";
  if (std::getenv("SHOW_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(golden, std::ios::binary) << text;
    return;
  }
  const std::string expected = slurp(golden);
  ASSERT_FALSE(expected.empty()) << "missing " << golden << " (make goldens)";
  EXPECT_EQ(text, expected) << "the screen changed; if on purpose, make goldens and review the text";
}

// --hq's screen: the meters follow the mixer's voices (one played out is
// empty), and the time and length are the tracker's.
TEST(Screen, HqMetersAndClockAreTheMixers) {
  Scratch dir;
  ASSERT_TRUE(testmod::write_file(fixture(), dir / "golden.xm"));
  const View card = view_after(dir / "golden.xm", 1.0), hq = view_after(dir / "golden.xm", 1.0, true);
  ASSERT_EQ(hq.meters.size(), 8u);
  EXPECT_GT(hq.meters[0], hq.meters[2]);
  EXPECT_EQ(hq.meters[3], 0.0f) << "played out";
  EXPECT_EQ(hq.meters[7], 0.0f) << "never played";
  EXPECT_TRUE(hq.known_length && card.known_length);
  // Ticks of 2.5 / BPM s (20 ms at 125 BPM), a little longer than the card
  // timer's 19.84 ms.
  EXPECT_GT(hq.length, card.length);
  const double ticks = hq.length / 0.02;
  EXPECT_NEAR(ticks, std::nearbyint(ticks), 1e-6);
  // The start of the row playing at 1 s (rows of 0.12 s: 0.96).
  EXPECT_NEAR(hq.position, 0.96, 1e-4);
}

// Column count of a line of UTF-8.
size_t columns(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(Screen, LinesKeepToTheWidthAndModuleTextsCannotDriveTheTerminal) {
  View v;
  v.file_name = "evil\x1b]0;owned\x07.xm";
  v.title = "\x1b[2J\x1b[31mred";
  v.tracker = std::string("FastTracker \x9b" "2J");
  v.instrument_names = {"\x1b[H", "ok", std::string(40, 'x')};
  v.message = "a message";
  v.length = 100;
  v.position = 250;  // past the end (a loop's later pass)
  for (int channels : {1, 4, 13, 32}) {
    v.meters.assign(size_t(channels), 0.5f);
    v.instruments.assign(size_t(channels), 1);
    for (int width = 20; width <= 200; width += 7) {
      for (Panel panel : {Panel::None, Panel::Keys, Panel::Instruments}) {
        v.panel = panel;
        for (bool utf8 : {true, false}) {
          for (const std::string& line : screen_lines(v, {width, utf8})) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(width) + " columns: " + line);
            EXPECT_LE(columns(line), size_t(width));
            for (char c : line) {
              const unsigned char u = static_cast<unsigned char>(c);
              EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "control byte " << int(u);
              if (!utf8) {
                EXPECT_LT(u, 0x80);
              }
            }
          }
        }
      }
    }
  }
}

std::string drawn(const std::function<void(Screen&)>& what, bool terminal) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  {
    Screen s(f, terminal, true);
    what(s);
  }
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(Screen, FramesAreRedrawnInPlaceAndPlainLinesStandAlone) {
  const std::string frames = drawn(
      [](Screen& s) {
        s.draw({"one", "two", "three"});
        s.draw({"four", "five"});
      },
      true);
  EXPECT_EQ(frames,
            "\x1b[?25l\r"
            "one\x1b[K\ntwo\x1b[K\nthree\x1b[K\x1b[J"
            "\r\x1b[2A"  // back up over the three lines
            "four\x1b[K\nfive\x1b[K\x1b[J"
            "\n\x1b[?25h");  // the last frame stays, the cursor below it
  const std::string cleared = drawn(
      [](Screen& s) {
        s.draw({"a", "b"});
        s.clear();
        s.draw({"c"});
      },
      true);
  EXPECT_EQ(cleared, "\x1b[?25l\ra\x1b[K\nb\x1b[K\x1b[J\r\x1b[1A\x1b[J\rc\x1b[K\x1b[J\n\x1b[?25h");
  EXPECT_EQ(drawn([](Screen& s) { s.say("playing \x1b[1mx"); }, false), "playing ?[1mx\n");
}

}  // namespace
