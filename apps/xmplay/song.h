// The song as xmplay plays it: the player run by the card's interrupt or
// (--hq) by the host's own mixer at the tracker's time (host/hq_mixer.h),
// where the song ends, and its length and clock in either mode.
//
// The song ends where it would start over: at the first row that plays a
// second time other than by a pattern loop (the end of the order list, a
// jump or break backwards). The state here is read by the live screen under
// the machine lock; the interrupt writes it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "apps/xmplay/cli.h"
#include "host/hq_mixer.h"
#include "music/xm_format.h"

namespace xmplay {

constexpr double MAX_SECONDS = 3600.0;  // a module that never comes back stops here

// Which rows have played, to find where the song starts over: at the first
// row that plays a second time other than by a pattern loop.
struct Walk {
  uint8_t visited[256][32] = {};  // a bit per order position and row
  bool previous_row_loops = false;
  uint32_t previous_order = 0, previous_row = 0;

  bool seen(uint32_t order, uint32_t row) const { return (visited[order & 255][(row >> 3) & 31] >> (row & 7)) & 1; }
  void mark(uint32_t order, uint32_t row, bool on);
  // A row played (not a pattern delay's repeat of it); true when it is the
  // song coming back.
  bool row_played(uint32_t order, uint32_t row, const PlayerState& ps);
  // After a jump to `order`: as if the song had played every position
  // before it and none from it on.
  void restart_at(uint32_t order);
};

struct Song {
  uint8_t orders[256] = {};
  Walk walk;
  bool loop = false;  // --loop: a song that comes back plays on
  bool trace = false;
  double trace_from = 0;  // seconds: rows before it are not traced (--start)
  uint64_t stop_clock = UINT64_MAX;  // the song clock's sample where --end stops the song
  bool silence_at_end = false;  // live play: nothing sounds after the song's end
  float gain = 1.0f;  // of the output
  std::FILE* trace_out = stdout;  // standard error when the WAV goes to standard output
  bool over = false;  // the song has come back; its last tick still sounds
  std::atomic<bool> ended{false};
  uint64_t end_clock = 0;
  // For the screen (read under the machine lock).
  uint32_t order = 0, row = 0, rows = 0;
};
extern Song song;
extern std::atomic<bool> stop_requested;
// --hq: the song on the host's mixer (null: on the card). Used under the
// machine lock.
extern std::unique_ptr<HqPlayer> hq_player;

// The two clocks a song's time can run on.
enum class SongClock {
  Card,     // ticks of the card's timer: floor(floor(15625 / BPM) / 2) x 320 us, the first one period in
  Tracker,  // ticks of exactly 2.5 / BPM s from the first at 0 (--hq)
};

// The song's length and when each row first starts, found by running the
// player alone (no sound) tick by tick on `clock`, each tick lasting by the
// tempo then in effect. Leaves the player at the end.
// The one source of the length and position that --info and the screen
// show: a mode with another clock changes it here.
struct Timing {
  double length = 0;             // seconds until the song starts over
  bool comes_back = true;        // false: it played MAX_SECONDS without
  std::vector<float> row_start;  // [order * 256 + row]; -1 for rows never played
};
Timing measure_song(SongClock clock);

// From here on the card's interrupt (or, with --hq, a new hq_player at
// `rate`) runs the song from its start, at the request's level and end; what
// the last song left in `song` is cleared, the options kept.
void hand_song_to_card(const Request& q, uint32_t rate);

// The song's clock: samples of its sound made so far (the card's, or
// hq_player's output frames), at song_rate() a second. Under the machine lock.
uint64_t song_clock();
uint32_t song_rate();
// Seconds of the song's sound made so far.
double song_seconds();
// The song clock's sample at `seconds` of the song (rounded up).
uint64_t song_clock_at(double seconds);

// What channel `c` sounds now: its level (0 silent .. 1 full, after
// envelopes and the global volume) and its instrument (0-based, -1 none).
// Under the machine lock.
struct ChannelSound {
  float level = 0;
  int instrument = -1;
};
ChannelSound channel_sound(uint32_t c);

}  // namespace xmplay
