/*
 * Finds where a song starts over, measures its length on the card's timer or the tracker's clock,
 * loads a module for the host's mixer and defines the --hq output options. SongWalk keeps one bit
 * per order position and row. song_measure steps the global player with xm_tick and hands each
 * newly reached row to row_played. It records each row's first start until a row comes back, the
 * pattern runs out or SONG_MAX_SECONDS pass.
 */
#include "apps/xm_song.h"

#include <cstring>

#include "music/gus.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

void SongWalk::mark(uint32_t order, uint32_t row, bool on) {
  // row >> 3 picks the byte and row & 7 the bit: row 19 is byte 2, bit 3.
  uint8_t& b = visited[order & 255][(row >> 3) & 31];
  const uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
  b = on ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

bool SongWalk::row_played(uint32_t order, uint32_t row, const PlayerState& ps) {
  bool back = false;
  // Being back at or before the previous row in the same order, right after a pattern-loop row, is
  // the loop's jump.
  const bool loop_back = previous_row_loops && order == previous_order && row <= previous_row;
  if (loop_back) {
    // The loop plays its rows again: they are not the song starting over.
    for (uint32_t r = row; r <= previous_row && r < 256; ++r) mark(order, r, false);
  } else if (seen(order, row)) {
    back = true;
  }
  mark(order, row, true);
  previous_order = order;
  previous_row = row;
  previous_row_loops = false;
  for (uint32_t c = 0; c < ps.channel_count; ++c)
    if (ps.row[c].command == CmdPatternLoop && ps.row[c].parameter != 0) previous_row_loops = true;
  return back;
}

void SongWalk::restart_at(uint32_t order) {
  *this = SongWalk{};
  // Every bit of each earlier position is set, so reaching any of them reads as the song coming
  // back.
  for (uint32_t o = 0; o < order && o < 256; ++o)
    for (uint8_t& b : visited[o]) b = 0xFF;
}

namespace {

double card_period(uint8_t bpm) { return (256 - gus_timer_count(bpm)) * GF1_TIMER2_UNIT_US * 1e-6; }

}  // namespace

SongTiming song_measure(SongClock clock) {
  SongTiming t;
  t.row_start.assign(256 * 256, -1.0f);
  SongWalk walk;
  PlayerState& ps = xm_player_state();
  const bool card = clock == SongClock::Card;
  // The card's timer starts with the module's tempo and its first period
  // ends in the first tick; the tracker's first tick is at 0. Each tick lasts
  // by the tempo after it ran.
  double now = card ? card_period(ps.bpm) : 0.0;
  for (;;) {
    // Read before xm_tick, which may change ps.bpm: a card tick adds this period, while a tracker
    // tick uses the tempo after the tick.
    const double card_tick = card_period(ps.bpm);
    const bool row_tick = ps.tick + 1 >= ps.speed;
    // A pattern delay above 1 plays the row again; that repeat is not a new row.
    const bool repeat = row_tick && ps.pattern_delay > 1;
    xm_tick();
    if (row_tick && ps.row != nullptr && !repeat) {
      uint32_t order = 0, row = 0;
      xm_play_position(&order, &row);
      if (walk.row_played(order, row, ps)) {
        // On the card the tick that comes back still sounds until the next
        // interrupt; at the tracker's time the song ends where it begins.
        t.length = card ? now + card_tick : now;
        return t;
      }
      float& start = t.row_start[(order & 255) * 256 + (row & 255)];
      // Only the first start is kept; later plays of the row leave it as it is.
      if (start < 0) start = float(now);
    }
    if (ps.pattern == nullptr || now >= SONG_MAX_SECONDS) {
      t.comes_back = false;
      t.length = now;
      return t;
    }
    now += card ? card_tick : hq_tick_seconds(ps.bpm);
  }
}

bool song_load_hq(const char* path) {
  hq_store_clear();
  xm_card_placement_reset();
  // Nothing is placed on the card: the hooks send uploads to the host's store, and they are set
  // before xm_load so the load uses them.
  xm_card_placement = 0;
  card_init_hook = nullptr;
  card_upload_hook = hq_store_upload;
  tick_hook = nullptr;
  return xm_load(path);
}

std::vector<CliOption> hq_output_options(HqSettings* s, bool* mono) {
  return {
      {"--rate", nullptr, "a rate in Hz from 8000 to 192000",
       [s](const char* v) {
         long r = 0;
         if (!parse_long(v, 8000, 192000, &r)) return false;
         s->rate = uint32_t(r);
         return true;
       }},
      {"--mono", nullptr, nullptr, [mono](const char*) { return *mono = true; }},
      {"--stereo-separation", nullptr, "a width in percent from 0 to 200",
       [s](const char* v) {
         long w = 0;
         if (!parse_long(v, 0, 200, &w)) return false;
         s->separation = int(w);
         return true;
       }},
      {"--interpolation", nullptr, "none, linear or cubic",
       [s](const char* v) {
         if (v == nullptr) return false;
         if (std::strcmp(v, "none") == 0) s->interpolation = HqInterpolation::None;
         else if (std::strcmp(v, "linear") == 0) s->interpolation = HqInterpolation::Linear;
         else if (std::strcmp(v, "cubic") == 0) s->interpolation = HqInterpolation::Cubic;
         else return false;
         return true;
       }},
  };
}
