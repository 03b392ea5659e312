// A headless show opened a second time in the same process runs as the
// first: an earlier show left the present count far ahead (the next show's
// first frame jumped the clock and the music to that point) and its samples
// in the card's memory (a later module found no room).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/runtime.h"
#include "music/music.h"
#include "music/xm_player.h"
#include "show_fixture.h"

namespace {

// Kept outside the test: a hook that outlived its test must not reach freed
// locals if the fault comes back.
int first_opening_calls = 0;
std::vector<uint64_t> second_opening_seen;

struct Opening {
  std::vector<float> deltas, times;
  std::vector<uint32_t> sample_starts;  // card addresses, key by key (runs of one kept once)
};

Opening present_frames_with_the_music(int count) {
  Opening run;
  file_source = FILE_SOURCE_RECORDS;
  EXPECT_TRUE(music_start(record_name_field("minds.xm")));
  const PlayerState& ps = xm_player_state();
  for (uint32_t i = 0; ps.module != nullptr && i < ps.module->instrument_count; ++i)
    for (const Sample* s : ps.instruments[i].key_map)
      if (s != nullptr && (run.sample_starts.empty() || run.sample_starts.back() != s->start))
        run.sample_starts.push_back(s->start);
  EXPECT_TRUE(ds32_init());
  EXPECT_TRUE(ds32_set_mode(320, 240, 0));
  for (int i = 0; i < count; ++i) {
    ds32_present();
    run.deltas.push_back(frame_delta);
    run.times.push_back(scene_time);
  }
  ds32_shutdown();
  music_stop();
  file_source = FILE_SOURCE_HOST;
  return run;
}

TEST(HeadlessShow, OpenedAgainStartsItsClockHooksAndCardMemoryAfresh) {
  ASSERT_NO_FATAL_FAILURE(open_headless_machine());
  host_on_present([](uint64_t) { ++first_opening_calls; });
  const Opening first = present_frames_with_the_music(5);

  ASSERT_NO_FATAL_FAILURE(open_headless_machine());
  host_on_present([](uint64_t presents) { second_opening_seen.push_back(presents); });
  const Opening second = present_frames_with_the_music(5);

  EXPECT_EQ(first_opening_calls, 5) << "the first opening's hook ran in the second";
  EXPECT_EQ(second_opening_seen, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(second.deltas, first.deltas);
  EXPECT_EQ(second.times, first.times);
  EXPECT_FALSE(first.sample_starts.empty());
  EXPECT_EQ(second.sample_starts, first.sample_starts);
}

}  // namespace
