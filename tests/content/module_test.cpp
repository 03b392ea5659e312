// The music module as the show and other players need it: format, size on
// the sound card, the sync channel, and when every sync value plays.
#include <gtest/gtest.h>

#include <cmath>

#include "content_fixture.h"
#include "tools/compose.h"
#include "tools/timeline.h"

namespace {

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = read_bytes(data_path("minds.xm"));
    std::string error;
    ASSERT_TRUE(xm_read(bytes_, &m_, &error)) << error;
  }
  std::vector<uint8_t> bytes_;
  XmReadback m_;
};

TEST_F(Module, HeaderAsTheShowPlaysIt) {
  EXPECT_TRUE(m_.linear);
  EXPECT_EQ(m_.speed, timeline::ROW_TICKS);
  EXPECT_EQ(m_.bpm, timeline::BPM);
  EXPECT_GE(m_.channels, 8);
  EXPECT_LE(m_.channels, 14);
  EXPECT_LT(m_.restart, m_.song_length);
  for (int i = 0; i < m_.song_length; ++i) EXPECT_LT(m_.orders[static_cast<size_t>(i)], m_.patterns);
}

// The loader's placement: each sample (with its 4 bytes of loop copy) goes
// into the first of the four 256 KiB banks where it fits without touching
// the bank's end; the bank's next address is rounded down to even.
TEST_F(Module, SamplesFitTheCardBanks) {
  XmModule composed = compose_module();
  uint32_t next[4] = {0x00000, 0x40000, 0x80000, 0xC0000};
  uint32_t total = 0, count = 0;
  for (const XmInstrument& ins : composed.instruments) {
    for (const XmSample& s : ins.samples) {
      ++count;
      const uint32_t size = static_cast<uint32_t>(s.data.size()) * (s.bits == 16 ? 2u : 1u) + 4u;
      total += size;
      bool placed = false;
      for (uint32_t& p : next) {
        if (((p + size) ^ p) & 0xFFFC0000u) continue;
        p = (p + size + 1) & ~1u;
        placed = true;
        break;
      }
      EXPECT_TRUE(placed) << s.name;
    }
  }
  EXPECT_LE(total, 1u << 20);
  EXPECT_EQ(total - 4u * count, m_.sample_bytes);  // the composed samples are the stored ones
}

// Effect 7 is tremolo to other players: it may only sit where it changes
// nothing there. One channel carries no notes and every sync value that the
// script sees; a value sent earlier in the same row sits on another channel
// only where that channel is silent: its last note is a one-shot sample
// that has played to its end (or there was none).
TEST_F(Module, SyncCommandsSitWhereTremoloChangesNothing) {
  const XmModule composed = compose_module();
  // Linear rows of the song with the instrument and note last started per channel.
  struct Last {
    int ins = 0, note = 0;
    double at = -1;
  };
  std::vector<Last> last(static_cast<size_t>(m_.channels));
  std::vector<bool> has_note(static_cast<size_t>(m_.channels));
  std::vector<int> sync_channels;
  int checked = 0;
  XmWalk walk;
  std::string error;
  ASSERT_TRUE(xm_walk(m_, &walk, &error)) << error;
  for (const XmRowVisit& v : walk.visits) {
    const XmPattern& p = m_.pattern_data[m_.orders[static_cast<size_t>(v.order)]];
    for (int c = 0; c < m_.channels; ++c) {
      const XmCell& cell = p.cells[static_cast<size_t>(v.row * m_.channels + c)];
      if (cell.note || cell.instrument || cell.volume) has_note[static_cast<size_t>(c)] = true;
      if (cell.note && cell.note < 97 && cell.instrument) last[static_cast<size_t>(c)] = {cell.instrument, cell.note, v.seconds};
      if (cell.effect != 7) continue;
      if (std::find(sync_channels.begin(), sync_channels.end(), c) == sync_channels.end()) sync_channels.push_back(c);
      const Last& l = last[static_cast<size_t>(c)];
      if (l.ins == 0) continue;
      SCOPED_TRACE("at " + std::to_string(v.seconds) + " s, channel " + std::to_string(c));
      EXPECT_EQ(cell.note, 0);
      EXPECT_EQ(cell.volume, 0);
      const XmInstrument& ins = composed.instruments[static_cast<size_t>(l.ins - 1)];
      const XmSample& smp = ins.samples[ins.keymap[l.note - 1]];
      ASSERT_EQ(smp.loop_type, 0) << "a looped sample may still sound";
      // playback rate of the note: 8363 Hz at C-4 (note 49), relative note and finetune
      const double semis = l.note - 49 + smp.relative_note + smp.finetune / 128.0;
      const double seconds = static_cast<double>(smp.data.size()) / (8363.0 * std::pow(2.0, semis / 12.0));
      EXPECT_LE(l.at + seconds, v.seconds) << "the last note still sounds";
      ++checked;
    }
  }
  int silent_channels = 0;
  for (int c : sync_channels) silent_channels += !has_note[static_cast<size_t>(c)];
  EXPECT_EQ(silent_channels, 1);
  int hidden = 0;
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) hidden += !timeline::event_is_seen(i);
  EXPECT_EQ(checked, hidden) << "every value off the sync channel was checked";
}

TEST_F(Module, SyncValuesComeInTheScriptsOrderOnTime) {
  XmWalk walk;
  std::string error;
  ASSERT_TRUE(xm_walk(m_, &walk, &error)) << error;
  ASSERT_EQ(static_cast<int>(walk.syncs.size()), timeline::EVENT_COUNT);
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) {
    const timeline::SyncEvent& e = timeline::EVENTS[i];
    const XmSyncHit& h = walk.syncs[static_cast<size_t>(i)];
    EXPECT_EQ(h.value, e.value) << "event " << i;
    // on the tick the timeline gives its row (the first tick comes one
    // period after the timer starts)
    EXPECT_NEAR(h.seconds, timeline::row_seconds(e.row) + timeline::TICK_SECONDS, timeline::TICK_SECONDS / 2)
        << "event " << i;
  }
  for (const timeline::Part& p : timeline::PARTS) {
    const XmSyncHit& end = walk.syncs[static_cast<size_t>(timeline::part_end_event(p.number))];
    EXPECT_EQ(end.value, p.end_value) << "part " << p.number;
    EXPECT_NEAR(end.seconds, timeline::units_seconds(p.target_end_units), timeline::TOLERANCE_SECONDS)
        << "part " << p.number;
  }
  // about three minutes before it loops, and the last sync before the end
  EXPECT_GT(walk.loop_seconds, 175.0);
  EXPECT_LT(walk.loop_seconds, 190.0);
  EXPECT_LT(walk.syncs.back().seconds, walk.loop_seconds);
}

// The sequence each part of the demo script expects. Part 1's values are the
// logo's heights, chosen so that the logo keeps clear of the title.
TEST(Timeline, PartValuesAreTheScriptsSequence) {
  const std::vector<std::vector<int>> expected = {
      {1, 2, 1, 3, 2, 0, 5, 6, 4, 8, 1, 7, 0, 4, 8, 1, 7, 0, 4, 8, 1, 7, 0, 4, 1, 0x0F},
      {0x09, 0x10, 0x20, 0x32, 0x40, 0x50, 0x60, 0x71, 0x83, 0x90, 0xA0, 0xB2, 0xC0, 0xD0, 0xE0, 0xF0, 0xFF},
      {1, 2, 4, 0xFF},
      {1, 3, 4, 3, 0x80, 0x81, 0xFF},
      {1, 2, 3, 4, 5, 6, 7, 8, 0x18, 0x28, 0x38, 0x48, 0x58, 0x68, 0x78, 0x88},
      {0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E,
       0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x41, 0x42, 0x43, 0x44, 0x40, 1},
      {2}, {3}, {4}, {5}, {5, 6}, {7}, {8},
      {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
       0x41, 0x42, 0x43, 0x44, 0x40, 9},
      {10}};
  std::vector<std::vector<int>> actual(15);
  for (const timeline::SyncEvent& e : timeline::EVENTS) actual[static_cast<size_t>(e.part - 1)].push_back(e.value);
  EXPECT_EQ(actual, expected);
  // part 1 advances the title exactly four times
  int fours = 0;
  for (int v : actual[0]) fours += v == 4;
  EXPECT_EQ(fours, 4);
}

// Part 1 copies the 75-row logo with its top at row 20 x value and prints
// the title on rows 100-123 from the first 4 on (each 4 becomes a 3). The
// logo may cover the title only between a 4 and the next value: long
// enough for a frame at 60 Hz to draw the 4, short of two such frames.
TEST(Timeline, PartOneLogoJumpsAroundTheTitle) {
  auto covers = [](int v) { return 20 * v <= 123 && 20 * v + 74 >= 100; };
  constexpr double FRAME = 1.0 / 60;
  bool title = false;
  int previous_row = -1;
  uint8_t previous = 0;
  for (const timeline::SyncEvent& e : timeline::EVENTS) {
    if (e.part != 1) continue;
    SCOPED_TRACE("row " + std::to_string(e.row));
    if (previous == 4) {
      EXPECT_GE(timeline::rows_seconds(previous_row, e.row), FRAME) << "a frame may miss the 4";
      EXPECT_LT(timeline::rows_seconds(previous_row, e.row), 2 * FRAME) << "the 3 after a 4 stays over the title";
    }
    if (e.value == 0x0F) break;
    ASSERT_LE(e.value, 8);
    if (e.value == 4) {
      title = true;
    } else if (title) {
      EXPECT_FALSE(covers(e.value)) << "value " << int(e.value);
    }
    previous = e.value;
    previous_row = e.row;
  }
  EXPECT_TRUE(title);
}

// Part 14: the script shows greeting n for the value 0x40 + n until it is
// replaced or has stayed 1.31 s. Of the values it sees, every greeting comes
// in order, each stays its full time and the next text (a greeting, or the
// farewell after the last) follows within 0.3 s; after all fifteen only a
// second round from the first may come back.
TEST(Timeline, GreetingsFollowEachOtherWithoutGaps) {
  constexpr double SHOWN = 1.31, GAP = 0.3;
  std::vector<int> order;
  int last_row = -1, end_row = -1;
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) {
    const timeline::SyncEvent& e = timeline::EVENTS[i];
    if (e.part != 14) continue;
    if (!timeline::event_is_seen(i)) continue;
    if (e.value == 9) {
      end_row = e.row;
      continue;
    }
    const int n = e.value & 0x3F;
    if (n == 0) continue;
    SCOPED_TRACE("row " + std::to_string(e.row));
    if (last_row >= 0) {
      EXPECT_GE(timeline::rows_seconds(last_row, e.row), SHOWN) << "cuts the greeting before short";
      EXPECT_LE(timeline::rows_seconds(last_row, e.row), SHOWN + GAP) << "a gap without text";
    }
    last_row = e.row;
    order.push_back(n);
  }
  ASSERT_GE(order.size(), 15u);
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], static_cast<int>(k % 15) + 1) << "greeting " << k;
  EXPECT_GE(timeline::rows_seconds(last_row, end_row), SHOWN);
  EXPECT_LE(timeline::rows_seconds(last_row, end_row), SHOWN + GAP);
}

// Parts that reset the sync byte at their start must not get their first
// value in the same frame: leave at least two rows.
TEST(Timeline, ValuesAfterAResetArriveLater) {
  for (int i = 1; i < timeline::EVENT_COUNT; ++i) {
    const int part = timeline::EVENTS[i].part;
    if (timeline::EVENTS[i - 1].part != part && (part == 3 || part == 4 || part == 5)) {
      EXPECT_GE(timeline::EVENTS[i].row - timeline::EVENTS[i - 1].row, 2) << "part " << part;
    }
  }
}

}  // namespace
