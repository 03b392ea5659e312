// The whole show with frames that come late: a present is held up by half a
// second right where the music sends a value (the window dragged, the
// machine busy), so the music sends more values before the frame's end test
// sees the first. Every part still ends, in order, the show ends by itself,
// and the steps inside the parts still happen.
#include <gtest/gtest.h>

#include <vector>

#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "music/music.h"
#include "music/xm_load.h"
#include "music/xm_player.h"
#include "scene/scene_load.h"
#include "tools/timeline.h"

namespace {

constexpr uint64_t FPS = 60;
constexpr uint64_t STALL_CLOCKS = PIT_HZ / 2;

enum class StallAt { PartEnds, EveryValue };

struct StalledRun {
  std::vector<uint32_t> parts;  // in the order they ran
  int stalls = 0;
  ScriptState last{};
};

// Set by the tick watcher, taken by the next present.
StallAt stall_at = StallAt::PartEnds;
bool stall_due = false;
uint32_t logged = 0;
TickHook player_tick = nullptr;

void watching_tick() {
  player_tick();
  uint32_t n = music_sync_count.load();
  if (n == logged) return;
  logged = n;
  uint32_t part = demo_script_state().part;
  uint8_t v = music_sync_log[(n - 1) % MUSIC_SYNC_LOG_SIZE].load();
  if (stall_at == StallAt::EveryValue ||
      (part >= 1 && part <= 15 && v == timeline::PARTS[part - 1].end_value))
    stall_due = true;
}

StalledRun run_stalled_show(StallAt where) {
  StalledRun run;
  // The card's memory from its start: an earlier show in this process
  // placed its samples there.
  xm_card_placement_reset();
  machine_init();
  vbe_install(vbe_default_adapter());
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  machine_set_time_source(TimeSource::Virtual);
  pit_set_refresh_hz(double(FPS));
  card_install(card_port_from_environment());
  CardAudio audio(44100);
  std::vector<int16_t> sound;
  stall_at = where;
  stall_due = false;
  logged = 0;

  // Each present moves the clock and the card to the frame's time; a value
  // sent on the way holds the frame up by another half second, during which
  // the music plays on (values sent then hold nothing up).
  uint64_t presents = 0, held = 0;
  vbe_on_display_start([&] {
    ++presents;
    uint64_t t = presents * PIT_HZ / FPS + held;
    machine_set_virtual_clocks(t);
    audio.advance_to_time(t, PIT_HZ, sound);
    if (stall_due) {
      held += STALL_CLOCKS;
      ++run.stalls;
      machine_set_virtual_clocks(t + STALL_CLOCKS);
      audio.advance_to_time(t + STALL_CLOCKS, PIT_HZ, sound);
      stall_due = false;
    }
    sound.clear();
    uint32_t part = demo_script_state().part;
    if (run.parts.empty() || run.parts.back() != part) run.parts.push_back(part);
    if (presents > 40 * 60 * FPS) keyboard_push(SCAN_ESCAPE);  // a show stuck in a part
  });

  file_source = FILE_SOURCE_RECORDS;
  EXPECT_TRUE(demo_init());
  EXPECT_TRUE(music_start(record_name_field("minds.xm")));
  EXPECT_TRUE(scene_load(record_name_field("1.3ds"), show_scene));
  player_tick = tick_hook;
  tick_hook = watching_tick;
  demo_script();
  run.last = demo_script_state();
  music_stop();
  demo_shutdown();
  scene_release(show_scene);
  file_source = FILE_SOURCE_HOST;
  vbe_on_display_start(nullptr);
  return run;
}

std::vector<uint32_t> every_part() {
  std::vector<uint32_t> v;
  for (uint32_t p = 1; p <= 15; ++p) v.push_back(p);
  return v;
}

TEST(StalledShow, HalfASecondLateAtEveryPartEndStillRunsEveryPartInOrder) {
  StalledRun run = run_stalled_show(StallAt::PartEnds);
  EXPECT_EQ(run.stalls, 15);
  EXPECT_EQ(run.parts, every_part());
  EXPECT_EQ(run.last.part, 16u) << "the show did not end by itself";
}

TEST(StalledShow, HalfASecondLateAtEveryValueStillMakesEveryStep) {
  StalledRun run = run_stalled_show(StallAt::EveryValue);
  EXPECT_GT(run.stalls, 60);
  EXPECT_EQ(run.parts, every_part());
  EXPECT_EQ(run.last.part, 16u) << "the show did not end by itself";
  // Each 4 of part 1 is overwritten a tick later, inside the stall: the
  // title is still built up to PRESENTS.
  EXPECT_EQ(run.last.title_step, 4u);
  // The title-fade part's 1 is overwritten by its 3 inside the stall: the title dims once.
  EXPECT_EQ(run.last.text_shift, 3u);
}

}  // namespace
