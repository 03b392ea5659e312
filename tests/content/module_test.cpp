// The music module as the show and other players need it: format, size on
// the sound card, the sync channel, and when every sync value plays.
#include <gtest/gtest.h>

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

// Effect 7 is tremolo to other players: only a channel without notes may
// carry it, and it carries nothing but sync and flow commands.
TEST_F(Module, SyncCommandsLiveOnAChannelWithoutNotes) {
  std::vector<bool> has_sync(static_cast<size_t>(m_.channels)), has_note(static_cast<size_t>(m_.channels));
  for (const XmPattern& p : m_.pattern_data)
    for (int r = 0; r < p.rows; ++r)
      for (int c = 0; c < m_.channels; ++c) {
        const XmCell& cell = p.cells[static_cast<size_t>(r * m_.channels + c)];
        if (cell.effect == 7) has_sync[static_cast<size_t>(c)] = true;
        if (cell.note || cell.instrument || cell.volume) has_note[static_cast<size_t>(c)] = true;
      }
  int sync_channels = 0;
  for (int c = 0; c < m_.channels; ++c) {
    if (!has_sync[static_cast<size_t>(c)]) continue;
    ++sync_channels;
    EXPECT_FALSE(has_note[static_cast<size_t>(c)]) << "channel " << c;
  }
  EXPECT_EQ(sync_channels, 1);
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
    EXPECT_NEAR(h.seconds, timeline::row_seconds(e.row), timeline::TOLERANCE_SECONDS) << "event " << i;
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

// The sequence each part of the demo script expects, written out as the
// script's table gives it.
TEST(Timeline, PartValuesAreTheScriptsSequence) {
  const std::vector<std::vector<int>> expected = {
      {1, 2, 1, 3, 2, 0, 5, 4, 8, 6, 1, 7, 3, 1, 4, 8, 3, 2, 1, 6, 4, 6, 7, 4, 1, 0x0F},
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
