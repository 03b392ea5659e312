#include <gtest/gtest.h>

#include "display/frame_clock.h"
#include "host/machine.h"

namespace {

struct Clock : ::testing::Test {
  void start(double hz) {
    machine_init();
    machine_set_time_source(TimeSource::Virtual);
    pit_set_refresh_hz(hz);
    frame_clock_start();
  }
  void TearDown() override { frame_clock_stop(); }
  // Moves the virtual clock to `units` time units after the clock start.
  static void at_units(double units) {
    machine_set_virtual_clocks(uint64_t(units * TIMER_COUNT_PER_UNIT));
  }
};

TEST_F(Clock, MinimumFrameTimeFollowsTheRefresh) {
  struct Case { double hz; int16_t ticks; float min; } cases[] = {
      {70.0, 17045, 1.0f}, {60.0, 19886, 1.16667f}, {75.0, 15909, 0.93335f}};
  for (const Case& c : cases) {
    start(c.hz);
    EXPECT_EQ(frame_clock_refresh_period_ticks(), c.ticks) << c.hz;
    EXPECT_NEAR(frame_clock_min_frame_time(), c.min, 1e-4) << c.hz;
    frame_clock_stop();
  }
}

TEST_F(Clock, SlowFrameGivesItsRealDuration) {
  start(70.0);
  at_units(2.5);
  frame_clock_wait_and_advance();
  EXPECT_NEAR(frame_delta, 2.5f, 1e-3);  // no upper clamp
  EXPECT_NEAR(scene_time, 2.5f, 1e-3);
  at_units(6.4);
  frame_clock_wait_and_advance();
  EXPECT_NEAR(frame_delta, 3.9f, 1e-3);
  EXPECT_EQ(scene_time_int, 6);  // nearest, not truncated or rounded up
  at_units(10.0);
  frame_clock_wait_and_advance();
  EXPECT_NEAR(frame_delta, 3.6f, 1e-3);
  EXPECT_EQ(scene_time_int, 10);
}

TEST_F(Clock, FramesAreNotReleasedBeforeARefreshHasPassed) {
  start(60.0);
  // The virtual clock does not move by itself: each counter read moves it by
  // one input clock, so the wait ends just past one refresh period.
  frame_clock_wait_and_advance();
  EXPECT_GT(frame_delta, frame_clock_min_frame_time());
  EXPECT_LT(frame_delta, frame_clock_min_frame_time() + 0.01f);
  EXPECT_EQ(frame_clock_ticks(), 1u);  // one 17,045-clock period has ended
}

TEST_F(Clock, TwoThousandFiveHundredUnitsTakeThirtyFiveSeconds) {
  start(70.0);
  // 35.71 s of input clocks
  machine_set_virtual_clocks(uint64_t(35.71 * PIT_HZ));
  frame_clock_wait_and_advance();
  EXPECT_EQ(scene_time_int, 2500);
  EXPECT_EQ(frame_clock_ticks(), 2499u);
}

}  // namespace
