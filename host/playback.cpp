/*
 * Keeps the viewer's seek and volume state in file-level variables and turns it into decisions for
 * the back ends. A seek only records a target part. Each present then asks playback_present, which
 * announces the seek once and returns false until the running part (read from the demo script's
 * state) reaches the target, and then clears the target. Part times come from the timeline and
 * print as m:ss.s; volume and mute combine into a squared gain.
 */
#include "host/playback.h"

#include <cmath>
#include <cstdio>

#include "driver/demo_script.h"
#include "host/runtime.h"
#include "tools/timeline.h"

namespace {
uint32_t target = 0;  // part sought, 0 = none
bool announced = false;
int volume = 100;
bool muted = false;

uint32_t running_part() { return demo_script_state().part; }
}  // namespace

void playback_seek(uint32_t part) {
  // Rejected: parts outside 2..PLAYBACK_PARTS, parts already reached, and parts not beyond a seek
  // in progress, so a target only moves forward.
  if (part < 2 || part > PLAYBACK_PARTS || part <= running_part() || part <= target) return;
  target = part;
  announced = false;
}

bool playback_seek_next() {
  // Chains from a pending target, so repeated presses go to 5, 6, 7 before part 5 has even begun.
  uint32_t from = target != 0 ? target : running_part();
  if (from >= PLAYBACK_PARTS) return false;
  playback_seek(from + 1);
  return true;
}

bool playback_seeking() { return target != 0; }
uint32_t playback_seek_target() { return target; }

bool playback_present() {
  if (target == 0) return true;
  if (!announced) {
    host_say("seeking part %u (%s into the show)...\n", target,
                 playback_clock_text(playback_part_start_seconds(target)).c_str());
    announced = true;
  }
  // The part's number is set before its first frame is drawn: this present
  // is that frame.
  if (running_part() < target) return false;
  host_say("part %u begins at frame %llu\n", target,
               static_cast<unsigned long long>(host_present_count() + 1));
  target = 0;
  return true;
}

double playback_part_start_seconds(uint32_t part) {
  if (part < 1) part = 1;
  if (part > PLAYBACK_PARTS) part = PLAYBACK_PARTS;
  return timeline::units_seconds(timeline::part_start_units(int(part)));
}

double playback_seconds_to_end(uint32_t part) {
  return timeline::units_seconds(timeline::part_end_units(int(PLAYBACK_PARTS))) - playback_part_start_seconds(part);
}

std::string playback_clock_text(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  // Example: 75.26 s gives 753 tenths, printed as 1:15.3; negative or NaN input has already become
  // 0 above.
  long tenths = std::lrint(seconds * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

void playback_set_volume(int v) {
  volume = v < 0 ? 0 : v > 100 ? 100 : v;
  muted = false;
}
int playback_volume() { return volume; }
void playback_toggle_mute() { muted = !muted; }
bool playback_muted() { return muted; }

float playback_gain() {
  // Squared, so that equal steps sound about equally large (50: -12 dB).
  if (muted) return 0.0f;
  float v = float(volume) / 100.0f;
  return v * v;
}
