// The real-time run's own bookkeeping: presents and the frame clock's times
// for the counts printed at exit, the card's environment for the music, and
// the test mode's log and shots, kept in memory taken before the show starts
// and written out only at exit, so that they cost the running show nothing
// but a few stores a frame.
#include "dos/platform/realtime.h"

#include <cstring>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "dos/extender/dos_extender.h"
#include "dos/platform/dos_platform.h"
#include "dos/platform/frame_counts.h"
#include "driver/demo_script.h"
#include "extender/extender.h"
#include "music/gus.h"
#include "music/xm_player.h"
#include "platform/platform.h"

namespace {

RealtimeOptions options{0, nullptr, false};

uint32_t presents = 0;
float first_release = 0.0f;

// --- the test mode's log ---------------------------------------------------------
struct Event {
  char kind;      // 'p' a part's first frame, 's' a sync value noticed
  uint8_t value;  // the part, or the sync value
  uint32_t frame;
  float time;     // units: the frame's drawing time, or when the value was noticed
};
constexpr uint32_t MAX_EVENTS = 2048;
Event* events = nullptr;
uint32_t event_count = 0;
uint32_t events_lost = 0;
uint32_t syncs_seen = 0;
uint32_t part_seen = 0;

constexpr uint32_t MAX_PARTS = 16;
uint32_t* shots[MAX_PARTS + 1] = {};
uint32_t shot_width = 0, shot_height = 0;

void add_event(char kind, uint8_t value, float time) {
  if (event_count == MAX_EVENTS) {
    ++events_lost;
    return;
  }
  events[event_count++] = Event{kind, value, presents, time};
}

void say(const char* text) { platform_console_write(text, std::strlen(text)); }

// --- text for the log -------------------------------------------------------------
struct Text {
  char* at;
  void put(const char* s) {
    while (*s != 0) *at++ = *s++;
  }
  void decimal(uint32_t v) { at = format_decimal(at, v); }
  void hex2(uint8_t v) {
    *at++ = "0123456789ABCDEF"[v >> 4];
    *at++ = "0123456789ABCDEF"[v & 15];
  }
  // Time units with two decimals (never negative here).
  void units(float t) {
    const uint32_t hundredths = static_cast<uint32_t>(t * 100.0f + 0.5f);
    decimal(hundredths / 100);
    *at++ = '.';
    *at++ = static_cast<char>('0' + hundredths / 10 % 10);
    *at++ = static_cast<char>('0' + hundredths % 10);
  }
};

bool write_file(const char* name, const void* bytes, uint32_t count) {
  const int32_t h = platform_file_create(name, true);
  if (h < 0) return false;
  bool ok = platform_file_write(static_cast<uint16_t>(h), bytes, count);
  return platform_file_close(static_cast<uint16_t>(h)) && ok;
}

// "part 3 frame 410 time 901.25", "sync 0F frame 12 time 14.80", then
// "frames 10800 lost 0 released 262.68 12890.11": the frame clock's first
// and last release (the first frame's wait holds the start's loading).
void write_log() {
  constexpr uint32_t LINE = 48;
  char* text = static_cast<char*>(mem_alloc((event_count + 1) * LINE));
  if (text == nullptr) return say("No memory for the run's log.\r\n");
  Text t{text};
  for (uint32_t i = 0; i < event_count; ++i) {
    const Event& e = events[i];
    if (e.kind == 'p') {
      t.put("part ");
      t.decimal(e.value);
    } else {
      t.put("sync ");
      t.hex2(e.value);
    }
    t.put(" frame ");
    t.decimal(e.frame);
    t.put(" time ");
    t.units(e.time);
    t.put("\r\n");
  }
  t.put("frames ");
  t.decimal(presents);
  t.put(" lost ");
  t.decimal(events_lost);
  t.put(" released ");
  t.units(first_release);
  t.put(" ");
  t.units(scene_time);
  t.put("\r\n");
  if (!write_file(options.log_path, text, static_cast<uint32_t>(t.at - text))) say("Can't write the run's log.\r\n");
  mem_free(text);
}

// Binary PPM, the pixels 0x00RRGGBB as R, G, B.
void write_shots() {
  const uint32_t pixels = shot_width * shot_height;
  uint8_t* file = static_cast<uint8_t*>(mem_alloc(32 + pixels * 3));
  if (file == nullptr) return say("No memory for the shots.\r\n");
  for (uint32_t part = 1; part <= MAX_PARTS; ++part) {
    if (shots[part] == nullptr) continue;
    Text t{reinterpret_cast<char*>(file)};
    t.put("P6\n");
    t.decimal(shot_width);
    t.put(" ");
    t.decimal(shot_height);
    t.put("\n255\n");
    uint8_t* p = reinterpret_cast<uint8_t*>(t.at);
    for (uint32_t i = 0; i < pixels; ++i) {
      const uint32_t c = shots[part][i];
      *p++ = static_cast<uint8_t>(c >> 16);
      *p++ = static_cast<uint8_t>(c >> 8);
      *p++ = static_cast<uint8_t>(c);
    }
    char name[] = "SHOT00.PPM";
    name[4] = static_cast<char>('0' + part / 10);
    name[5] = static_cast<char>('0' + part % 10);
    if (!write_file(name, file, static_cast<uint32_t>(p - file))) say("Can't write a shot.\r\n");
  }
  mem_free(file);
}

// Each present outside the deterministic mode, once the page shows.
void realtime_present() {
  ++presents;
  // The first present's wait released the first frame.
  if (presents == 2) first_release = scene_time;
  if (events == nullptr && options.last_part == 0 && !options.shots) return;

  const uint32_t part = demo_script_state().part;
  if (part != part_seen) {
    part_seen = part;
    if (events != nullptr) add_event('p', static_cast<uint8_t>(part), scene_time);
    if (options.shots && part <= MAX_PARTS && shots[part] == nullptr && frame.pixels != nullptr) {
      shot_width = frame.width;
      shot_height = frame.height;
      shots[part] = static_cast<uint32_t*>(mem_alloc(frame.pixel_count * 4));
      if (shots[part] != nullptr) std::memcpy(shots[part], frame.pixels, frame.pixel_count * 4);
    }
    if (options.last_part != 0 && part > options.last_part) dos_realtime_leave = true;
  }
  if (events != nullptr) {
    const uint32_t count = music_sync_count;
    if (count - syncs_seen > MUSIC_SYNC_LOG_SIZE) {
      // Overwritten before this frame could note them.
      events_lost += count - syncs_seen - MUSIC_SYNC_LOG_SIZE;
      syncs_seen = count - MUSIC_SYNC_LOG_SIZE;
    }
    if (syncs_seen < count) {
      const float now = frame_clock_now();
      for (; syncs_seen < count; ++syncs_seen)
        add_event('s', music_sync_log[syncs_seen % MUSIC_SYNC_LOG_SIZE], now);
    }
  }
}

// Runs first in extender_exit, however the program leaves.
void at_exit() {
  if (dos_deterministic()) return;
  const uint8_t card_line = gus_state().irq;
  const bool clock_running = irq_c_handler[0] != nullptr;
  const bool card_running = card_line < 16 && irq_c_handler[card_line] == gus_timer_interrupt;
  // Left in the middle (an exception): the timer's rate and the card's
  // voices would outlive the program.
  if (clock_running) timer_restore_default();
  if (card_running) {
    gus_stop_timer();
    gus_silence_all();
  }
  if (clock_running || card_running) return;
  if (presents > 0) {
    char line[96];
    format_frame_counts(frame_counts(presents, first_release, scene_time, frame_clock_min_frame_time()), line);
    say(line);
  }
  if (options.log_path != nullptr) write_log();
  if (options.shots) write_shots();
}

}  // namespace

bool dos_realtime_start(const RealtimeOptions& o) {
  options = o;
  extender_set_exit_hook(at_exit);
  dos_realtime_present_hook = realtime_present;
  if (options.log_path == nullptr) return true;
  // The log is made now: a name DOS refuses ends the run before the show.
  if (!write_file(options.log_path, "", 0)) {
    say("Can't create the run's log.\r\n");
    return false;
  }
  events = static_cast<Event*>(mem_alloc(MAX_EVENTS * sizeof(Event)));
  if (events == nullptr) {
    say("No memory for the run's log.\r\n");
    return false;
  }
  return true;
}
