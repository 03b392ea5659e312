#include "apps/xmplay/song.h"

#include <cmath>
#include <mutex>

#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "music/gus.h"
#include "music/music.h"
#include "music/xm_player.h"

namespace xmplay {

Song song;
std::atomic<bool> stop_requested{false};

void Walk::mark(uint32_t order, uint32_t row, bool on) {
  uint8_t& b = visited[order & 255][(row >> 3) & 31];
  uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
  b = on ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

bool Walk::row_played(uint32_t order, uint32_t row, const PlayerState& ps) {
  bool back = false;
  bool loop_back = previous_row_loops && order == previous_order && row <= previous_row;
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

void Walk::restart_at(uint32_t order) {
  *this = Walk{};
  for (uint32_t o = 0; o < order && o < 256; ++o)
    for (uint8_t& b : visited[o]) b = 0xFF;
}

namespace {

// One player tick at `now` seconds of music at song clock sample `clock`,
// and what the song keeps of it.
void song_tick(double now, uint64_t clock) {
  PlayerState& ps = xm_player_state();
  bool row_tick = ps.tick + 1 >= ps.speed;
  bool repeat = row_tick && ps.pattern_delay > 1;
  xm_tick();
  if (!row_tick || ps.row == nullptr) return;
  // The row just played (jumps and breaks have already moved the player's
  // own position on to the next one).
  uint32_t order = 0, row = 0;
  xm_play_position(&order, &row);
  song.order = order;
  song.row = row;
  song.rows = ps.pattern ? ps.pattern->rows : 0;
  if (!repeat && song.walk.row_played(order, row, ps)) {
    if (song.loop) {
      // Another pass begins here.
      song.walk = Walk{};
      song.walk.row_played(order, row, ps);
    } else {
      song.over = true;
    }
  }
  if (song.trace && !song.over && !repeat && now >= song.trace_from && clock < song.stop_clock)
    std::fprintf(song.trace_out, "t=%.3f order=%u pattern=%u row=%u speed=%u bpm=%u sync=0x%02X\n", now, order,
                 song.orders[order & 255], row, ps.speed, ps.bpm, unsigned(music_sync.load()));
  if (!song.loop && now >= MAX_SECONDS && !song.over) {
    host_say("stopping after %.0f minutes: the song does not come back\n", MAX_SECONDS / 60);
    song.over = true;
  }
}

// Runs in the card's interrupt, in place of xm_tick.
void card_tick() {
  // The card sounds each tick from the next interrupt on: the song's last
  // tick ends here, one period after the tick that found the song over.
  if (!song.ended && (song.over || card_sample_clock() >= song.stop_clock)) {
    song.end_clock = card_sample_clock();
    song.ended = true;
    // Only in live play: a render's resampler still reads a few samples past
    // the end, which stay as they always were.
    if (song.silence_at_end) gus_silence_all();
  }
  if (song.ended && song.silence_at_end) return;
  song_tick(double(card_sample_clock()) / card_mix_rate(), card_sample_clock());
}

// --hq: a tick at the tracker's time; the song ends at the tick that finds
// it over (or at --end), which does not sound.
bool hq_tick() {
  const uint64_t now = hq_player->clock();
  if (!song.over && now < song.stop_clock) song_tick(hq_player->seconds(), now);
  if (!song.over && now < song.stop_clock) return true;
  song.end_clock = now;
  song.ended = true;
  return false;
}

// Each voice has the card's fixed gain, so busy modules need room: 0 dB up
// to 4 channels, 3 dB less for each doubling (sounds add up in power).
// --hq's level does not depend on the channel count.
double default_amp_db(uint32_t channels) {
  return channels <= 4 ? 0.0 : -10 * std::log10(channels / 4.0);
}

double timer_period(uint8_t bpm) { return (256 - gus_timer_count(bpm)) * GF1_TIMER2_UNIT_US * 1e-6; }

}  // namespace

std::unique_ptr<HqPlayer> hq_player;

Timing measure_song(SongClock clock) {
  Timing t;
  t.row_start.assign(256 * 256, -1.0f);
  Walk walk;
  PlayerState& ps = xm_player_state();
  const bool card = clock == SongClock::Card;
  // The card's timer starts with the module's tempo and its first period
  // ends in the first tick; the tracker's first tick is at 0. Each tick
  // lasts by the tempo so far.
  double now = card ? timer_period(ps.bpm) : 0.0;
  for (;;) {
    double period = card ? timer_period(ps.bpm) : 0.0;
    bool row_tick = ps.tick + 1 >= ps.speed;
    bool repeat = row_tick && ps.pattern_delay > 1;
    xm_tick();
    if (row_tick && ps.row != nullptr && !repeat) {
      uint32_t order = 0, row = 0;
      xm_play_position(&order, &row);
      // On the card the tick that comes back still sounds the song's last
      // tick, until the next interrupt: there the song ends (as a WAV render
      // ends it). At the tracker's time the song ends where that tick begins.
      if (walk.row_played(order, row, ps)) {
        t.length = now + period;
        return t;
      }
      float& start = t.row_start[(order & 255) * 256 + (row & 255)];
      if (start < 0) start = float(now);
    }
    if (ps.pattern == nullptr || now >= MAX_SECONDS) {
      t.comes_back = false;
      t.length = now;
      return t;
    }
    now += card ? period : hq_tick_seconds(ps.bpm);
  }
}

void hand_song_to_card(const Request& q, uint32_t rate) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  song.walk = Walk{};
  song.over = false;
  song.ended = false;
  song.end_clock = 0;
  song.order = song.row = song.rows = 0;
  xm_player_state().exact_volume = q.high ? 1 : 0;
  if (q.high) {
    HqSettings settings = q.hq;
    settings.rate = rate;
    // Live, a mono device is not asked for: both sides alike.
    if (q.mono && q.plays_live()) settings.separation = 0;
    hq_player = std::make_unique<HqPlayer>(settings, hq_tick);
    tick_hook = nullptr;
  } else {
    hq_player.reset();
    tick_hook = card_tick;
  }
  song.stop_clock = std::isnan(q.end) ? UINT64_MAX : song_clock_at(q.end);
  const double db = !std::isnan(q.amp_db) ? q.amp_db
                    : q.high              ? 0.0
                                          : default_amp_db(xm_player_state().channel_count);
  song.gain = float(std::pow(10.0, db / 20));
}

uint64_t song_clock() { return hq_player ? hq_player->clock() : card_sample_clock(); }

uint32_t song_rate() { return hq_player ? hq_player->mixer().settings().rate : card_mix_rate(); }

double song_seconds() { return double(song_clock()) / song_rate(); }

uint64_t song_clock_at(double seconds) { return uint64_t(std::ceil(seconds * song_rate())); }

ChannelSound channel_sound(uint32_t c) {
  ChannelSound s;
  const PlayerState& ps = xm_player_state();
  if (ps.module == nullptr || c >= ps.channel_count) return s;
  const Channel& ch = xm_channels()[c];
  // An instrument the module does not store plays as an empty one, outside the table.
  if (ch.instrument != nullptr && ps.instruments != nullptr && ch.instrument >= ps.instruments &&
      ch.instrument < ps.instruments + ps.module->instrument_count)
    s.instrument = int(ch.instrument - ps.instruments);
  // A voice that has stopped (its sample played out) is silent, whatever
  // the player's volume for it.
  if (hq_player ? !hq_player->mixer().sounding(c) : (card_voice(int(c)).control & GF1_VC_STOPPED) != 0) return s;
  const Voice& v = xm_voices()[c];
  s.level = float((v.final_volume + v.final_fraction / 65536.0) / 64.0);
  return s;
}

}  // namespace xmplay
