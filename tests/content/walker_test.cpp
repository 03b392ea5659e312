// The row-time walk that the timing test relies on, on tiny modules.
#include <gtest/gtest.h>

#include "tools/compose.h"

namespace {

// 62 * 320 µs = 19.84 ms per tick.
constexpr double TICK = 62 * 320e-6;  // 125 BPM on the sound card's timer
// Speed 5 gives 99.2 ms per row.
constexpr double ROW = 5 * TICK;

// order is used by build as a pattern index, not as a position in the order list.
struct Fx {
  int order, row, channel;
  uint8_t effect, param;
};

// Makes a two-channel module at speed 5 and 125 BPM. It adds one small 8-bit sample so that the
// module has an instrument, then writes the module and reads it back, so the walk sees the same
// kind of readback as the committed file.
XmReadback build(int patterns, int rows, std::vector<uint8_t> orders, const std::vector<Fx>& fx) {
  XmModule m;
  m.channels = 2;
  m.speed = 5;
  m.bpm = 125;
  m.orders = std::move(orders);
  for (int p = 0; p < patterns; ++p) {
    XmPattern pat;
    pat.rows = rows;
    pat.cells.assign(static_cast<size_t>(rows * 2), XmCell{});
    m.patterns.push_back(pat);
  }
  for (const Fx& f : fx) {
    XmCell& c = m.patterns[static_cast<size_t>(f.order)].cells[static_cast<size_t>(f.row * 2 + f.channel)];
    c.effect = f.effect;
    c.param = f.param;
  }
  XmInstrument ins;
  ins.name = "x";
  XmSample s;
  s.data = {0, 1, 2, 3};
  s.bits = 8;
  ins.samples.push_back(s);
  m.instruments.push_back(ins);
  XmReadback r;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT only works in functions that return void.
  EXPECT_TRUE(xm_read(xm_write(m), &r, &error)) << error;
  return r;
}

struct Case {
  const char* name;
  int patterns, rows;
  std::vector<uint8_t> orders;
  std::vector<Fx> fx;
  // An entry of 5 means TICK + 5 * ROW seconds.
  std::vector<double> sync_rows;  // expected times of the syncs, in rows after the first tick
  // Length before the loop, in rows from zero with no tick offset. For "pattern loop", rows 0-1
  // play three times (6 rows), then rows 2 and 3, giving 8.
  double loop_rows;
};

TEST(Walker, FlowCommandsMoveTheClock) {
  const std::vector<Case> cases = {
      {"plain", 1, 4, {0}, {{0, 0, 1, 7, 1}, {0, 3, 1, 7, 2}}, {0, 3}, 4},
      {"pattern delay EE2 holds a row three times", 1, 4, {0},
       {{0, 1, 0, 0xE, 0xE2}, {0, 3, 1, 7, 2}}, {5}, 6},
      {"pattern loop E60 / E62 plays rows 0-1 three times", 1, 4, {0},
       {{0, 0, 0, 0xE, 0x60}, {0, 1, 0, 0xE, 0x62}, {0, 0, 1, 7, 9}}, {0, 2, 4}, 8},
      {"break D02 goes to row 2 of the next order", 2, 4, {0, 1},
       {{0, 1, 0, 0xD, 0x02}, {1, 2, 1, 7, 5}}, {2}, 4},
      {"speed F0A doubles the rows from its row on", 1, 4, {0},
       {{0, 0, 0, 0xF, 0x0A}, {0, 2, 1, 7, 3}}, {4}, 8},
      {"a sync and a break in one row", 2, 4, {1, 0},
       {{1, 0, 1, 7, 6}, {1, 0, 0, 0xD, 0x03}, {0, 3, 1, 7, 7}}, {0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmReadback m = build(c.patterns, c.rows, c.orders, c.fx);
    XmWalk w;
    std::string error;
    ASSERT_TRUE(xm_walk(m, &w, &error)) << error;
    ASSERT_EQ(w.syncs.size(), c.sync_rows.size());
    for (size_t i = 0; i < c.sync_rows.size(); ++i)
      EXPECT_NEAR(w.syncs[i].seconds, TICK + c.sync_rows[i] * ROW, 1e-9) << i;
    EXPECT_NEAR(w.loop_seconds, c.loop_rows * ROW, 1e-9);
  }
}

// D09 asks for row 9 of the next 4-row pattern, so the walk must fail and explain why.
TEST(Walker, RejectsAJumpPastThePattern) {
  XmReadback m = build(1, 4, {0, 0}, {{0, 1, 0, 0xD, 0x09}});
  XmWalk w;
  std::string error;
  EXPECT_FALSE(xm_walk(m, &w, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
