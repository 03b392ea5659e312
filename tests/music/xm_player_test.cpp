// Sequencer: rows, order positions, flow commands and the sync byte, as
// tick-by-tick tables from tiny modules.
#include <cstring>
#include <string>
#include <vector>

#include "tests/music/xm_fixture.h"

namespace {

// "order.row" of every row tick in the next n ticks.
std::string row_ticks(std::vector<TraceTick> ts) {
  std::string out;
  for (const TraceTick& t : ts) {
    if (t.tick != 0) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(t.order_index) + "." + std::to_string(t.row);
  }
  return out;
}

TEST_F(XmTest, RowsLastSpeedTicksAndTheSongRestarts) {
  XmModule m = one_pattern_module(2, 4, 5);
  m.patterns.resize(2);
  m.patterns[1].rows = 3;
  m.song_length = 2;
  m.restart = 1;
  m.order[1] = 1;
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(5 * (4 + 3 + 3 + 1));
  // The first tick plays row 0 of order position 0; each row lasts 5 ticks.
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i].tick, i % 5) << i;
  EXPECT_EQ(row_ticks(ts), "0.0 0.1 0.2 0.3 1.0 1.1 1.2 1.0 1.1 1.2 1.0");
}

TEST_F(XmTest, JumpAndBreakInOneRow) {
  struct Case {
    uint32_t jump_channel, break_channel;
    const char* want;
  };
  // A break right of the jump keeps the jump's pattern and sets the row; a
  // jump right of the break sends the row back to 0.
  const Case cases[] = {{1, 4, "0.0 3.10 3.11"}, {4, 1, "0.0 3.0 3.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    XmModule m = one_pattern_module(6, 16, 1);
    m.patterns.resize(2);
    m.patterns[1].rows = 16;
    m.song_length = 5;
    m.order[3] = 1;
    m.cell(0, 0, c.jump_channel) = {0, 0, 0, 0x0B, 0x03};
    m.cell(0, 0, c.break_channel) = {0, 0, 0, 0x0D, 0x10};
    ASSERT_TRUE(load(m));
    EXPECT_EQ(row_ticks(ticks(3)), c.want);
    xm_release();
  }
}

TEST_F(XmTest, BreakOnTheLastPositionGoesToPositionZero) {
  XmModule m = one_pattern_module(1, 4, 1);
  m.patterns.resize(2);
  m.patterns[1].rows = 4;
  m.song_length = 2;
  m.restart = 1;
  m.order[1] = 1;
  m.cell(1, 1, 0) = {0, 0, 0, 0x0D, 0x02};
  ASSERT_TRUE(load(m));
  EXPECT_EQ(row_ticks(ticks(8)), "0.0 0.1 0.2 0.3 1.0 1.1 0.2 0.3");
}

TEST_F(XmTest, PatternLoopPlaysItsRowsThreeTimes) {
  XmModule m = one_pattern_module(2, 16, 1);
  m.cell(0, 8, 1) = {0, 0, 0, 0x0E, 0x60};
  m.cell(0, 12, 1) = {0, 0, 0, 0x0E, 0x62};
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(8 + 15 + 2);
  EXPECT_EQ(row_ticks(std::vector<TraceTick>(ts.begin() + 8, ts.end())),
            "0.8 0.9 0.10 0.11 0.12 0.8 0.9 0.10 0.11 0.12 0.8 0.9 0.10 0.11 0.12 0.13 0.14");
}

// A loop's start is row 0 at the start of every pattern: without a mark in
// the pattern, a loop repeats from its first row, whatever mark an earlier
// pattern set.
TEST_F(XmTest, PatternLoopWithoutAStartMarkGoesToRowZero) {
  XmModule m = one_pattern_module(1, 4, 1);
  m.patterns.resize(2);
  m.patterns[1].rows = 4;
  m.song_length = 2;
  m.order[1] = 1;
  m.cell(0, 1, 0) = {0, 0, 0, 0x0E, 0x60};
  m.cell(0, 2, 0) = {0, 0, 0, 0x0E, 0x61};
  m.cell(1, 2, 0) = {0, 0, 0, 0x0E, 0x61};
  ASSERT_TRUE(load(m));
  EXPECT_EQ(row_ticks(ticks(12)), "0.0 0.1 0.2 0.1 0.2 0.3 1.0 1.1 1.2 1.0 1.1 1.2");
}

TEST_F(XmTest, PatternDelayRepeatsRowCommandsButNotNotes) {
  XmModule m = one_pattern_module(3, 4, 3);
  m.cell(0, 0, 0) = {49, 1, 0x20, 0x0E, 0xE2};  // note, volume 16, delay 2 rows
  m.cell(0, 0, 1) = {0, 0, 0, 0x07, 0x05};       // sync 5
  m.cell(0, 0, 2) = {49, 1, 0, 0x0E, 0xA1};      // fine volume up by 1
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts;
  int restarts = 0;
  int syncs = 0;
  for (int i = 0; i < 10; ++i) {
    ts.push_back(tick());
    if (ts.back().voices[0].flags & VOICE_RESTART) ++restarts;
    if (music_sync == 5) ++syncs;
    music_sync = 0;  // the script takes the value
  }
  // Three passes of 3 ticks, then row 1.
  EXPECT_EQ(row_ticks(ts), "0.0 0.0 0.0 0.1");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(syncs, 3);
  EXPECT_EQ(ts[8].voices[2].volume, 64);  // 64 + 1, + 1: clamped each time
  EXPECT_EQ(channel(0).volume, 16);
}

// F00 would stop the song in the tracker; players treat it as no change.
TEST_F(XmTest, SpeedZeroChangesNothing) {
  XmModule m = one_pattern_module(1, 8, 3);
  m.cell(0, 0, 0) = {0, 0, 0, 0x0F, 0x00};
  m.cell(0, 2, 0) = {0, 0, 0, 0x0F, 0x02};
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(10);
  EXPECT_EQ(row_ticks(ts), "0.0 0.1 0.2 0.3");
  EXPECT_EQ(ts[1].speed, 3);
  EXPECT_EQ(ts[9].speed, 2);
}

TEST_F(XmTest, TempoCommands) {
  XmModule m = one_pattern_module(2, 4, 1);
  m.cell(0, 0, 0) = {0, 0, 0, 0x0F, 0x7D};
  m.cell(0, 1, 0) = {0, 0, 0, 0x0F, 0xFA};
  m.cell(0, 2, 1) = {0, 0, 0, 0x0F, 0x20};
  m.cell(0, 3, 1) = {0, 0, 0, 0x0F, 0x1F};
  m.bpm = 140;
  ASSERT_TRUE(load(m));
  EXPECT_EQ(ps().bpm, 140);
  EXPECT_EQ(ps().bpm_changed, 0);
  std::vector<TraceTick> ts = ticks(4);
  EXPECT_EQ(ts[0].bpm, 125);
  EXPECT_EQ(ps().speed, 31);
  EXPECT_EQ(ts[1].bpm, 250);
  EXPECT_EQ(ts[2].bpm, 32);
  EXPECT_EQ(ps().bpm_changed, 32);
}

TEST_F(XmTest, HeaderTempoBelowTheFormatsRange) {
  for (uint16_t bpm : {uint16_t(0), uint16_t(20), uint16_t(0x100 + 31)}) {
    XmModule m = one_pattern_module();
    m.bpm = bpm;
    ASSERT_TRUE(load(m));
    EXPECT_EQ(ps().bpm, 32) << bpm;
    xm_release();
  }
}

TEST_F(XmTest, TheLastSyncOfARowWins) {
  XmModule m = one_pattern_module(6, 4, 2);
  m.cell(0, 1, 2) = {0, 0, 0, 0x07, 0x11};
  m.cell(0, 1, 5) = {0, 0, 0, 0x07, 0x22};
  m.cell(0, 3, 0) = {0, 0, 0, 0x07, 0x33};
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(4);
  EXPECT_EQ(ts[1].sync, 0);
  EXPECT_EQ(ts[2].sync, 0x22);
  EXPECT_EQ(music_sync, 0x22);
  // The log keeps each tick's value in order, only the last of a row's.
  ticks(4);
  EXPECT_EQ(music_sync, 0x33);
  ASSERT_EQ(music_sync_count.load(), 2u);
  EXPECT_EQ(music_sync_log[0].load(), 0x22);
  EXPECT_EQ(music_sync_log[1].load(), 0x33);
  // A load starts it afresh.
  xm_release();
  ASSERT_TRUE(load(m));
  EXPECT_EQ(music_sync_count.load(), 0u);
}

TEST_F(XmTest, PositionsThatDoNotExistPlaySensibly) {
  // Order: 0, 9 (no such pattern), 1, 2. Pattern 1 breaks to row 20 of the
  // 2-row pattern 2, which jumps past the song's end.
  XmModule m = one_pattern_module(1, 2, 1);
  m.patterns.resize(3);
  m.patterns[1].rows = 4;
  m.patterns[2].rows = 2;
  m.song_length = 4;
  m.restart = 7;  // past the song: acts as 0
  const uint8_t order[] = {0, 9, 1, 2};
  std::memcpy(m.order, order, sizeof order);
  m.cell(1, 0, 0) = {0, 0, 0, 0x0D, 0x20};
  m.cell(2, 1, 0) = {0, 0, 0, 0x0B, 0x40};
  ASSERT_TRUE(load(m));
  // 64 empty rows for the missing pattern; the break to a missing row starts
  // its pattern at row 0; the jump to 0x40 goes where the song's end goes.
  std::string want = "0.0 0.1";
  for (int r = 0; r < 64; ++r) want += " 1." + std::to_string(r);
  want += " 2.0 3.0 3.1 0.0 0.1";
  EXPECT_EQ(row_ticks(ticks(2 + 64 + 1 + 2 + 2)), want);
}

TEST_F(XmTest, TraceLine) {
  XmModule m = one_pattern_module(2, 4, 3);
  m.cell(0, 0, 1) = {49, 1, 0, 0x07, 0x0A};
  ASSERT_TRUE(load(m));
  TraceTick t = tick();
  char line[200];
  uint32_t n = xm_trace_format(t, 2, line, sizeof line);
  EXPECT_EQ(std::string(line, n), "00 00:00   3 125 0A | 40      0  0   0 | F0  12288 64 128");
  EXPECT_EQ(xm_trace_format(t, 2, line, 10), 9u);
  EXPECT_STREQ(line, "00 00:00 ");
}

}  // namespace
