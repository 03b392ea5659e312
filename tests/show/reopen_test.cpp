// A headless machine opened a second time in the same process runs the same
// timeline as the first: a whole show left the present count far ahead, and
// the next show's first frame jumped the clock and the music to that point.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "host/runtime.h"
#include "show_fixture.h"

namespace {

// Kept outside the test: a hook that outlived its test must not reach freed
// locals if the fault comes back.
int first_opening_calls = 0;
std::vector<uint64_t> second_opening_seen;

struct Timeline {
  std::vector<float> deltas, times;
};

Timeline present_frames(int count) {
  Timeline t;
  EXPECT_TRUE(ds32_init());
  EXPECT_TRUE(ds32_set_mode(320, 240, 0));
  for (int i = 0; i < count; ++i) {
    ds32_present();
    t.deltas.push_back(frame_delta);
    t.times.push_back(scene_time);
  }
  ds32_shutdown();
  return t;
}

TEST(HeadlessMachine, OpenedAgainStartsItsClockAndHooksAfresh) {
  ASSERT_NO_FATAL_FAILURE(open_headless_machine());
  host_on_present([](uint64_t) { ++first_opening_calls; });
  const Timeline first = present_frames(5);

  ASSERT_NO_FATAL_FAILURE(open_headless_machine());
  host_on_present([](uint64_t presents) { second_opening_seen.push_back(presents); });
  const Timeline second = present_frames(5);

  EXPECT_EQ(first_opening_calls, 5) << "the first opening's hook ran in the second";
  EXPECT_EQ(second_opening_seen, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(second.deltas, first.deltas);
  EXPECT_EQ(second.times, first.times);
}

}  // namespace
