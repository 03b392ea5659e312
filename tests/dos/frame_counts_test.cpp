// The real-time run's counts printed after the closing line: frames shown,
// refreshes without a new frame, the mean rate, and the line itself.
#include "dos/platform/frame_counts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FrameCounts, DroppedFramesAndRateFromTheClock) {
  // A refresh at 70 Hz is 17,040 timer clocks (0.9997 units), at 60 Hz 19,886 (1.1667).
  constexpr float R70 = 17040.0f / 17045.0f, R60 = 19886.0f / 17045.0f;
  struct Case {
    const char* what;
    uint32_t presents;
    float first, last, refresh;
    uint32_t dropped, fps_x10;
  };
  const Case cases[] = {
      // Every refresh a frame: each release a hair after its refresh.
      {"every refresh, 70 Hz", 701, 10.0f, 10.0f + 700 * 1.0004f, R70, 0, 700},
      {"every refresh, 60 Hz", 601, 3.0f, 3.0f + 600 * 1.1668f, R60, 0, 600},
      // Every other refresh: half the rate, one dropped per frame.
      {"every other refresh", 351, 0.0f, 350 * 2 * 1.0004f, R70, 350, 350},
      // A frame every 2.5 refreshes on average: 1.5 dropped per frame.
      {"two and a half refreshes", 201, 0.0f, 200 * 2.5f * R70, R70, 300, 280},
      // One long stall among frames on time.
      {"one stall of 40 refreshes", 101, 0.0f, 99 * 1.0004f + 40 * R70, R70, 39, 504},
      // Too few frames for a rate.
      {"one frame", 1, 5.0f, 5.0f, R70, 0, 0},
      {"no time", 5, 5.0f, 5.0f, R70, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameCounts f = frame_counts(c.presents, c.first, c.last, c.refresh);
    EXPECT_EQ(f.shown, c.presents);
    EXPECT_EQ(f.dropped, c.dropped);
    EXPECT_EQ(f.fps_x10, c.fps_x10);
  }
}

TEST(FrameCounts, LineNamesAllThree) {
  char line[96];
  format_frame_counts(FrameCounts{10800, 12, 599}, line);
  EXPECT_EQ(std::string(line), "Frames shown: 10800, dropped: 12, mean 59.9 frames a second.\r\n");
  format_frame_counts(FrameCounts{0, 0, 0}, line);
  EXPECT_EQ(std::string(line), "Frames shown: 0, dropped: 0, mean 0.0 frames a second.\r\n");
  format_frame_counts(FrameCounts{4294967295u, 4294967295u, 4294967295u}, line);
  EXPECT_EQ(std::string(line),
            "Frames shown: 4294967295, dropped: 4294967295, mean 429496729.5 frames a second.\r\n");
}

}  // namespace
