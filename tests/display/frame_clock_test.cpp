#include <gtest/gtest.h>

#include <cmath>

#include "display/frame_clock.h"
#include "host/pc/machine.h"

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

TEST_F(Clock, EveryRefreshRateFromTwentyToFiveHundredHertzPacesTheFrames) {
  // Slow displays (televisions, remote desktops) need more than 32,767
  // clocks a refresh; the period must not wrap.
  struct Case {
    double hz;
    uint32_t ticks;
    float min;
  } cases[] = {{20.0, 59659, 3.50009f},  {24.0, 49716, 2.91675f}, {30.0, 39773, 2.33341f},
               {36.0, 33144, 1.94450f},  {60.0, 19886, 1.16667f}, {70.0, 17045, 1.0f},
               {75.0, 15909, 0.93335f}, {144.0, 8286, 0.48612f}, {500.0, 2386, 0.13998f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    start(c.hz);
    EXPECT_EQ(frame_clock_refresh_period_ticks(), c.ticks);
    EXPECT_NEAR(frame_clock_min_frame_time(), c.min, 1e-4);
    // The virtual clock moves only by the counter reads, so each wait ends
    // just past one refresh: three frames take three refreshes.
    for (int f = 1; f <= 3; ++f) {
      frame_clock_wait_and_advance();
      EXPECT_GT(frame_delta, frame_clock_min_frame_time());
      EXPECT_LT(frame_delta, frame_clock_min_frame_time() + 0.01f);
    }
    EXPECT_NEAR(scene_time, 3 * c.min, 0.03f);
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

TEST_F(Clock, HeadlessWaitEndsWhereCreepingOneClockAPollWould) {
  // The virtual wait passes over the clocks it is sure of at once; it must
  // end at the very clock, tick count and reading that polling all the way
  // gives, at every magnitude of the float time (its steps grow from under
  // one clock to over a thousand) and wherever the periods fall.
  struct End {
    uint64_t clocks;
    uint32_t ticks;
    float delta;
  };
  const double hzs[] = {20.0, 60.0, 500.0};
  const float times[] = {0.0f, 1000.3f, 8191.97f, 12600.4f, 16383.9f, 100000.0f, 1000000.0f};
  const int64_t offsets[] = {-30000, -5000, 0, 7001, 17044, 19000};
  for (double hz : hzs)
    for (float time : times)
      for (int64_t offset : offsets) {
        SCOPED_TRACE(testing::Message() << hz << " Hz, time " << time << ", offset " << offset);
        int64_t at = std::llrint(double(time) * TIMER_COUNT_PER_UNIT) + offset;
        if (at < 0) continue;
        auto run = [&](bool creep) {
          start(hz);
          machine_set_virtual_clocks(uint64_t(at));
          scene_time = time;
          End e{};
          if (creep) {
            do e.delta = frame_clock_now() - scene_time;
            while (!(e.delta > frame_clock_min_frame_time()));
          } else {
            frame_clock_wait_and_advance();
            e.delta = frame_delta;
          }
          e.clocks = machine_now_clocks();
          e.ticks = frame_clock_ticks();
          frame_clock_stop();
          return e;
        };
        End crept = run(true), waited = run(false);
        EXPECT_EQ(waited.clocks, crept.clocks);
        EXPECT_EQ(waited.ticks, crept.ticks);
        EXPECT_EQ(waited.delta, crept.delta);
      }
  start(60.0);  // for TearDown
}

}  // namespace
