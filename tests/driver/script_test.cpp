// The script's logic against scripted sync values and clock values: a fake
// "player" writes music_sync at each present, as the real one would from
// its interrupt, and the virtual clock advances one 70 Hz unit per frame.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "music/xm_player.h"
#include "tools/record_image.h"

namespace {

// What the fake player does at the present of frame n (1-based): returns the
// value to write into music_sync, or -1 to leave it.
using Player = std::function<int(uint64_t n, const ScriptState& st)>;

// Sends values as the player does: each one logged, the last left in music_sync.
void send(const std::vector<uint8_t>& values) {
  for (uint8_t v : values) {
    uint32_t n = music_sync_count.load();
    music_sync_log[n % MUSIC_SYNC_LOG_SIZE] = v;
    music_sync_count = n + 1;
    music_sync = v;
  }
}

struct Script : ::testing::Test {
  std::vector<uint8_t> image;
  std::vector<BuiltRecord> built;
  std::vector<RecordIndexEntry> index;
  uint64_t presents = 0;
  Player player;
  // Values the music sends (and logs) before the end test of frame n.
  std::function<std::vector<uint8_t>(uint64_t n, const ScriptState& st)> music;
  std::function<void(uint64_t n, const ScriptState&)> observe;
  uint64_t escape_at = 0;

  void SetUp() override {
    machine_init();
    machine_set_time_source(TimeSource::Virtual);
    pit_set_refresh_hz(70.0);
    vbe_install(vbe_default_adapter());
    keyboard_install();
    // A logo whose palette entry i is (i, i, i) and a mask with all three layers.
    std::vector<uint8_t> logo(800 + 320 * 75, 0);
    for (int i = 0; i < 256; ++i) logo[32 + 3 * i] = logo[33 + 3 * i] = logo[34 + 3 * i] = uint8_t(i);
    for (int i = 0; i < 320 * 75; ++i) logo[800 + i] = uint8_t(i % 251);
    std::vector<uint8_t> mask(320 * 150);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(1u << (i % 3));
    append_record(image, built, "kestrina.raw", logo);
    append_record(image, built, "logo2.raw", mask);
    for (auto& b : built) index.push_back({b.name.c_str(), b.name_offset});
    records_use_image(image.data(), uint32_t(image.size()), index.data(), uint32_t(index.size()));
    file_source = FILE_SOURCE_RECORDS;
    music_sync = 0;
    music_sync_log_reset();
    vbe_on_display_start([this] {
      ++presents;
      // One time unit per frame, plus the clock reads of the pacing wait.
      machine_set_virtual_clocks(presents * TIMER_COUNT_PER_UNIT + presents * 8);
      const ScriptState& st = demo_script_state();
      if (observe) observe(presents, st);
      if (player) {
        int v = player(presents, st);
        if (v >= 0) music_sync = uint8_t(v);
      }
      if (music) send(music(presents, st));
      if (escape_at != 0 && presents == escape_at) keyboard_push(SCAN_ESCAPE);
      if (presents > 200000) keyboard_push(SCAN_ESCAPE);  // a runaway script
    });
    ASSERT_TRUE(demo_init());
  }
  void TearDown() override {
    vbe_on_display_start(nullptr);
    demo_shutdown();
    file_source = FILE_SOURCE_HOST;
  }
};

// Plays each part's end value a few frames into the part: a show that runs
// from the first part to the last on its own.
int end_value(uint32_t part) {
  static const int ENDS[16] = {0, 15, 0xFF, 0xFF, 0xFF, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  return part >= 1 && part <= 15 ? ENDS[part] : -1;
}

TEST_F(Script, RunsEveryPartInOrderAndEndsOnTheLastValue) {
  std::vector<uint32_t> seen;
  uint32_t frames_in_part = 0;
  player = [&](uint64_t, const ScriptState& st) {
    if (seen.empty() || seen.back() != st.part) {
      seen.push_back(st.part);
      frames_in_part = 0;
    }
    return ++frames_in_part == 3 ? end_value(st.part) : -1;
  };
  demo_script();
  EXPECT_EQ(demo_script_state().part, 16u);
  std::vector<uint32_t> want;
  for (uint32_t p = 1; p <= 15; ++p) want.push_back(p);
  EXPECT_EQ(seen, want);
}

TEST_F(Script, EscapeLeavesEveryPartAfterThePresent) {
  for (uint32_t target = 1; target <= 15; ++target) {
    SCOPED_TRACE(target);
    demo_script_reset();
    music_sync = 0;
    uint32_t frames_in_part = 0, last_part = 0;
    uint64_t start = presents;
    player = [&](uint64_t n, const ScriptState& st) {
      if (st.part != last_part) {
        last_part = st.part;
        frames_in_part = 0;
      }
      ++frames_in_part;
      if (st.part == target && frames_in_part == 2) escape_at = n;
      return st.part < target && frames_in_part == 2 ? end_value(st.part) : -1;
    };
    demo_script();
    EXPECT_EQ(demo_script_state().part, target);
    EXPECT_EQ(presents, escape_at);
    EXPECT_GT(presents, start);
    escape_at = 0;
    // The escape code was consumed; the next read repeats it, so release it.
    keyboard_push(SCAN_ESCAPE | 0x80);
    EXPECT_FALSE(escape_pressed());
  }
}

TEST_F(Script, TitleStepAdvancesOncePerFour) {
  // Frame by frame in part 1: 4 is turned into 3 after one step, so a 4 that
  // stays is not counted twice; steps never go past PRESENTS.
  const int values[] = {0, 4, -1, -1, 2, 4, 4, -1, 4, 4, 4, 4, 4, 4, 1};
  std::vector<uint32_t> steps;
  player = [&](uint64_t n, const ScriptState& st) {
    steps.push_back(st.title_step);
    if (n <= std::size(values)) return values[n - 1];
    return st.part == 1 ? 15 : end_value(st.part);
  };
  escape_at = std::size(values) + 2;
  demo_script();
  // steps[k] is the step drawn in frame k + 1, which saw the value of frame k.
  const std::vector<uint32_t> want = {0, 0, 1, 1, 1, 1, 2, 3, 3, 4, 4, 4, 4, 4, 4};
  ASSERT_GE(steps.size(), want.size());
  EXPECT_EQ(std::vector<uint32_t>(steps.begin(), steps.begin() + long(want.size())), want);
}

TEST_F(Script, PartFourStepsPerFrame) {
  struct Seen { uint32_t shift; uint8_t noise, logo; };
  std::vector<Seen> seen;
  // Values the fake player holds during part 4, one per frame.
  const int in_part4[] = {1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 4, 4, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81};
  size_t k = 0;
  player = [&](uint64_t, const ScriptState& st) {
    if (st.part < 4) return end_value(st.part);
    if (st.part == 4) {
      seen.push_back({st.text_shift, st.noise_level, st.logo_level});
      return k < std::size(in_part4) ? in_part4[k++] : 0xFF;
    }
    escape_at = presents;
    return -1;
  };
  demo_script();
  ASSERT_GE(seen.size(), std::size(in_part4) + 1);
  // The shift climbs by 2 from 1 and stops at 8.
  EXPECT_EQ(seen[1].shift, 3u);
  EXPECT_EQ(seen[3].shift, 7u);
  EXPECT_EQ(seen[5].shift, 8u);
  // The logo rises by 24 to 127 and falls by 24.
  EXPECT_EQ(seen[6].logo, 0 + 24);
  EXPECT_EQ(seen[11].logo, 127);
  EXPECT_EQ(seen[13].logo, 127 - 48);
  // The noise dims by 24, not below 0.
  EXPECT_EQ(seen[13].noise, 127);
  EXPECT_EQ(seen[14].noise, 127 - 24);
  EXPECT_EQ(seen[18].noise, 7);
  EXPECT_EQ(seen[19].noise, 0);
}

TEST_F(Script, PartFiveBrightnessAndLogoRectangle) {
  struct Seen { int32_t bright, fade; uint32_t tl, br; };
  std::vector<Seen> seen;
  const int in_part5[] = {0, 2, 3, 8, 0x18, 0x0F};
  size_t k = 0;
  player = [&](uint64_t, const ScriptState& st) {
    if (st.part < 5) return end_value(st.part);
    if (st.part == 5) {
      seen.push_back({st.tunnel_brightness, st.fade_level, st.logo_rect_tl, st.logo_rect_br});
      return k < std::size(in_part5) ? in_part5[k++] : 0x88;
    }
    escape_at = presents;
    return -1;
  };
  demo_script();
  ASSERT_GE(seen.size(), 7u);
  // seen[i + 1] shows the frame drawn with in_part5[i].
  EXPECT_EQ(seen[1].bright, 0);
  EXPECT_EQ(seen[2].bright, 2 * 4096);
  EXPECT_EQ(seen[3].bright, 3 * 4096);
  EXPECT_EQ(seen[4].bright, 32767);      // 8 * 4096 is clamped
  EXPECT_EQ(seen[5].bright, 32767);      // low four bits of 0x18
  EXPECT_EQ(seen[6].bright, 32767);
  // Up to sync 3 the rectangle rests and the logo is at full level.
  EXPECT_EQ(seen[3].tl, (82u << 16) | 0u);
  EXPECT_EQ(seen[3].br, (158u << 16) | 320u);
  EXPECT_EQ(seen[3].fade, 32767);
  // Above 3 it grows by 4 rows and 11 columns per frame, as one 32-bit
  // number (the x field borrows from y), and the level falls at rate 1280.
  EXPECT_EQ(seen[4].tl, (82u << 16) - 262155u);
  EXPECT_EQ(seen[4].br, ((158u << 16) | 320u) + 262155u);
  EXPECT_EQ(seen[5].tl, (82u << 16) - 2 * 262155u);
  EXPECT_NEAR(seen[4].fade, 32767 - 1280, 2);
  EXPECT_NEAR(seen[5].fade, 32767 - 2 * 1280, 4);
}

// What the script holds and music_sync at a present.
struct Later {
  ScriptState st;
  uint8_t sync;
};

TEST_F(Script, ValuesSentWhileAFrameWasLateAreNotLost) {
  // From the third frame of `part` on (earlier parts end on their value at
  // their third frame) the music sends each burst before a frame's end test,
  // as several values arrive while a frame is held up; `check` gets the
  // state at the presents that follow the first burst.
  struct Case {
    const char* what;
    uint32_t part;
    std::vector<std::vector<uint8_t>> bursts;
    std::function<void(const std::vector<Later>&)> check;
  };
  const Case cases[] = {
      {"a part's end value overwritten before the end test still ends it", 8, {{3, 0x47}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.part, 9u);
         EXPECT_EQ(after[3].st.part, 9u);
       }},
      {"two ends in one go end two parts, one per frame", 6, {{1, 2, 0x30}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.part, 7u);
         EXPECT_EQ(after[1].st.part, 8u);
         EXPECT_EQ(after[3].st.part, 8u);
       }},
      {"the zeroing at a part's start keeps a newer value of the music", 2, {{0xFF, 1}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.part, 3u);
         EXPECT_EQ(after[0].sync, 1);
       }},
      {"with nothing newer the part's start zeroes the value", 2, {{0x40, 0xFF}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.part, 3u);
         EXPECT_EQ(after[0].sync, 0);
       }},
      {"each 4 overwritten before a draw still builds the title", 1, {{4, 8, 4, 2}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.part, 1u);
         EXPECT_EQ(after[0].st.title_step, 2u);
         EXPECT_EQ(after[3].st.title_step, 2u);
       }},
      {"a 4 that is still the value steps once and becomes 3", 1, {{8, 4}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.title_step, 1u);
         EXPECT_EQ(after[0].sync, 3);
         EXPECT_EQ(after[3].st.title_step, 1u);
       }},
      {"part 4 makes one step for each value no frame saw", 4, {{1, 3, 0x81, 0x40}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.text_shift, 3u);
         EXPECT_EQ(after[0].st.logo_level, 24);
         EXPECT_EQ(after[0].st.noise_level, 127 - 24);
         EXPECT_EQ(after[3].st.text_shift, 3u);
       }},
      {"the newest greeting is shown, not one that was overwritten", 14, {{0x43, 0x45, 0x08}},
       [](const std::vector<Later>& after) { EXPECT_EQ(after[0].st.greet_index, 5u); }},
      {"a clearing value no frame saw still clears", 14, {{0x43}, {0x40, 0x20}},
       [](const std::vector<Later>& after) {
         EXPECT_EQ(after[0].st.greet_index, 3u);
         EXPECT_EQ(after[1].st.greet_index, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    demo_script_reset();
    music_sync = 0;
    music_sync_log_reset();
    uint32_t frames_in_part = 0, last_part = 0;
    uint64_t burst_at = 0;
    std::vector<Later> after;
    player = [&](uint64_t n, const ScriptState& st) {
      if (burst_at != 0) {
        after.push_back({st, music_sync.load()});
        if (after.size() == 4) escape_at = n;
        return -1;
      }
      if (st.part != last_part) {
        last_part = st.part;
        frames_in_part = 0;
      }
      if (++frames_in_part != 3) return -1;
      if (st.part == c.part) {
        burst_at = n;
        return -1;
      }
      return end_value(st.part);
    };
    music = [&](uint64_t n, const ScriptState&) {
      const uint64_t k = n - burst_at;
      return burst_at != 0 && k < c.bursts.size() ? c.bursts[size_t(k)] : std::vector<uint8_t>{};
    };
    demo_script();
    ASSERT_EQ(after.size(), 4u);
    c.check(after);
    music = nullptr;
    escape_at = 0;
    keyboard_push(SCAN_ESCAPE | 0x80);
  }
}

TEST(Credits, BoundariesByTime) {
  struct Case { int32_t t; const char* text; } cases[] = {
      {2500, nullptr}, {2501, "CODE: VASK DRUM"}, {2700, "CODE: VASK DRUM"},
      {2701, "GFX: PELO MIRK"}, {2900, "GFX: PELO MIRK"}, {2901, "MSX: TORSK"},
      {3100, "MSX: TORSK"}, {3101, nullptr}, {-5, nullptr}, {0, nullptr}};
  for (const Case& c : cases) {
    const char* got = credit_for_time(c.t);
    if (c.text == nullptr)
      EXPECT_EQ(got, nullptr) << c.t;
    else
      EXPECT_STREQ(got, c.text) << c.t;
  }
}

TEST_F(Script, GreetingTimer) {
  demo_script_reset();
  frame_delta = 1.0f;
  music_sync = 0x43;
  greetings_update();
  EXPECT_EQ(demo_script_state().greet_index, 3u);
  EXPECT_EQ(demo_script_state().greet_timer, 65536u);
  greetings_draw();
  EXPECT_EQ(demo_script_state().greet_timer, 65536u + 5000u);
  greetings_update();  // the same value again does not restart the timer
  EXPECT_EQ(demo_script_state().greet_timer, 65536u + 5000u);
  for (int i = 0; i < 100; ++i) greetings_draw();
  EXPECT_EQ(demo_script_state().greet_timer, 524288u);  // clamped: the greeting is gone
  music_sync = 0x44;
  greetings_update();
  EXPECT_EQ(demo_script_state().greet_timer, 65536u);
  music_sync = 0x40;  // clears
  greetings_update();
  EXPECT_EQ(demo_script_state().greet_index, 0u);
  music_sync = 0x90;  // outside 0x40-0x7F: ignored
  greetings_update();
  EXPECT_EQ(demo_script_state().greet_index, 0u);
  music_sync = 0x7F;  // index 63 selects no text but is kept
  greetings_update();
  EXPECT_EQ(demo_script_state().greet_index, 63u);
  greetings_draw();
}

}  // namespace
