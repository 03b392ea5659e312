// xmplay's song: where it starts over, how long it lasts on each of the two
// clocks (the card's timer, or the tracker's 2.5 / BPM seconds a tick), and
// the loaded module played by the host's own mixer (--hq, host/hq_mixer.h).
//
// The song ends where it would start over: at the first row that plays a
// second time other than by a pattern loop (the end of the order list, a
// jump or break backwards).
//
// For a user interface: song_measure gives the length in either mode;
// HqPlayer (host/hq_mixer.h) renders the --hq song and skips to a time; the
// card's song goes to a time by rendering and dropping its output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/hq_mixer.h"
#include "music/xm_format.h"

constexpr double SONG_MAX_SECONDS = 3600.0;  // a module that never comes back stops here

// Which rows have played, to find where the song starts over.
struct SongWalk {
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

enum class SongClock {
  Card,     // ticks of the card's timer: floor(floor(15625 / BPM) / 2) x 320 us, the first one period in
  Tracker,  // ticks of exactly 2.5 / BPM s from the first at 0 (--hq)
};

// The song's length and when each row first starts.
struct SongTiming {
  double length = 0;             // seconds until the song starts over
  bool comes_back = true;        // false: it played SONG_MAX_SECONDS without
  std::vector<float> row_start;  // [order * 256 + row], seconds; -1 for rows never played
};

// Runs the loaded player alone (no sound) from where it stands, tick by
// tick on `clock`, and leaves it at the end: load the module again to play it.
SongTiming song_measure(SongClock clock);

// Loads the module at `path` for the host's mixer: samples whole into its
// store, nothing on the card. False with last_error set as xm_load sets it.
bool song_load_hq(const char* path);

// --hq's output options (--rate, --mono, --stereo-separation,
// --interpolation) for a program's option table; they fill *settings and *mono.
std::vector<CliOption> hq_output_options(HqSettings* settings, bool* mono);
