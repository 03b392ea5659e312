// The whole show, headless, with its own module: every part runs in order on
// the sync values the music sends, each part ends near its place on the
// timeline, the show ends by itself, and two runs give the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/runtime.h"
#include "host/video.h"
#include "music/music.h"
#include "music/xm_player.h"
#include "scene/scene_load.h"
#include "show_fixture.h"
#include "support/process.h"
#include "tools/timeline.h"

namespace {

// Values the player writes, grouped by the part running when it writes them.
std::vector<std::vector<uint8_t>> writes(17);
TickHook player_tick = nullptr;
constexpr uint8_t UNTOUCHED = 0xEE;  // never a sync value of the module

// Sees every write of the player, including one that repeats the current value.
void watching_tick() {
  uint8_t before = music_sync;
  music_sync = UNTOUCHED;
  player_tick();
  if (music_sync == UNTOUCHED) {
    music_sync = before;
  } else {
    uint32_t part = demo_script_state().part;
    writes[part < 17 ? part : 16].push_back(music_sync);
  }
}

std::vector<uint8_t> range(uint8_t first, uint8_t last) {
  std::vector<uint8_t> v;
  for (int i = first; i <= last; ++i) v.push_back(uint8_t(i));
  return v;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Show, RunsEveryPartOnTheModulesSyncValuesAndEndsByItself) {
  ASSERT_NO_FATAL_FAILURE(open_headless_machine());

  std::vector<float> part_end(17, -1.0f);
  host_on_present([](uint64_t presents) {
    if (presents > 30 * 60 * 60) keyboard_push(SCAN_ESCAPE);  // a show that never ends
  });

  file_source = FILE_SOURCE_RECORDS;
  ASSERT_TRUE(demo_init());
  ASSERT_TRUE(music_start(record_name_field("minds.xm")));
  ASSERT_TRUE(scene_load(record_name_field("1.3ds"), show_scene));
  player_tick = tick_hook;
  tick_hook = watching_tick;
  // The part that ends is the one running at the present where its value is seen.
  uint32_t seen_part = 0;
  // Part 1 from its first 4 on: frames in a row whose logo (top at row
  // 20 x value) lies over the title (rows 100-123), i.e. values 2-6.
  int cover_run = 0, longest_cover = 0;
  host_on_present([&](uint64_t) {
    uint32_t part = demo_script_state().part;
    if (part == 1 && (demo_script_state().title_step > 0 || music_sync == 4)) {
      cover_run = music_sync >= 2 && music_sync <= 6 ? cover_run + 1 : 0;
      longest_cover = std::max(longest_cover, cover_run);
    }
    if (part != seen_part) {
      if (seen_part >= 1 && seen_part <= 15) part_end[seen_part] = scene_time;
      seen_part = part;
    }
  });
  demo_script();
  part_end[15] = scene_time;
  music_stop();
  demo_shutdown();
  scene_release(show_scene);
  file_source = FILE_SOURCE_HOST;

  EXPECT_EQ(demo_script_state().part, 16u) << "the show did not reach its end";
  EXPECT_EQ(longest_cover, 1) << "frames in a row with the logo over the title";

  // Values that share a row arrive in one tick: only the row's last is
  // written where the script can see it.
  std::vector<std::vector<uint8_t>> want(16);
  for (int i = 0; i < timeline::EVENT_COUNT; ++i)
    if (timeline::event_is_seen(i)) want[uint32_t(timeline::EVENTS[i].part)].push_back(timeline::EVENTS[i].value);
  const std::vector<uint8_t> greetings = range(0x41, 0x4F) + range(0x41, 0x44) + std::vector<uint8_t>{0x40, 9};
  EXPECT_EQ(want[14], greetings) << "every greeting, then the first four again";
  const std::vector<uint8_t> flight = range(0x47, 0x4E) + range(0x47, 0x4E) + range(0x47, 0x4E) +
                                      range(0x4F, 0x4F) + range(0x41, 0x44) + std::vector<uint8_t>{0x40, 1};
  EXPECT_EQ(want[6], flight);
  for (uint32_t p = 1; p <= 15; ++p) EXPECT_EQ(writes[p], want[p]) << "part " << p;

  // Each part ends within half a second of its place on the timeline (plus
  // the frame that notices the value).
  for (const timeline::Part& p : timeline::PARTS) {
    double seconds = std::abs(double(part_end[uint32_t(p.number)]) - p.target_end_units) /
                     timeline::FRAME_UNITS_PER_SECOND;
    EXPECT_LT(seconds, 0.5 + 1.0 / 60) << "part " << p.number << " ended at "
                                       << part_end[uint32_t(p.number)];
  }
}

int run(const std::string& args) {
  return run_program(std::string(BIN_DIR) + "/demo " + args + " >/dev/null").status;
}

TEST(Show, TwoHeadlessRunsGiveTheSameSoundAndPictures) {
  // Named per process: other checkouts may run this test at the same time.
  const std::string tag = std::to_string(getpid());
  const std::string a = "/tmp/show_test_a" + tag, b = "/tmp/show_test_b" + tag;
  ASSERT_EQ(std::system(("rm -rf " + a + " " + b + " && mkdir -p " + a + " " + b).c_str()), 0);
  // Ten frames a second keeps the picture dump small; the sound is the same
  // at any frame rate.
  ASSERT_EQ(run("--headless --fps 10 --dump-frames " + a + "/f --wav " + a + "/s.wav"), 0);
  ASSERT_EQ(run("--headless --fps 10 --dump-frames " + b + "/f --wav " + b + "/s.wav"), 0);
  std::string wa = slurp(a + "/s.wav"), wb = slurp(b + "/s.wav");
  EXPECT_GT(wa.size(), 170u * 44100 * 4);  // about three minutes of sound
  EXPECT_TRUE(wa == wb) << "the sound differs between runs";
  EXPECT_EQ(std::system(("cmp -s " + a + "/f/frame000900.png " + b + "/f/frame000900.png").c_str()), 0);
  EXPECT_EQ(std::system(("diff -rq " + a + "/f " + b + "/f > /dev/null").c_str()), 0)
      << "the pictures differ between runs";
  ASSERT_EQ(std::system(("rm -rf " + a + " " + b).c_str()), 0);
}

}  // namespace
