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

// --hq: what each voice's values of a tick become on the card's high-quality
// voices. The output stage writes a tick's values at the next interrupt, so
// they are taken after the tick and handed over at the next one, at the same
// sample as the registers.
struct HqVoice {
  bool pending = false;
  double frequency = 0;
  float volume = 0;
  uint8_t pan = 128;
};
struct Hq {
  bool on = false;
  HqVoice voices[XM_MAX_CHANNELS];
};
Hq hq;

double pitch_frequency(const PlayerState& ps, int32_t p) {
  if (p < ps.pitch_min) p = ps.pitch_min;
  if (p > ps.pitch_max) p = ps.pitch_max;
  if (!ps.linear) return double(XM_PERIOD_HZ) / p;
  return 8363.0 * std::exp2((p - 48 * 256) / 3072.0);
}

void hq_take_tick() {
  const PlayerState& ps = xm_player_state();
  const Voice* voices = xm_voices();
  for (uint32_t c = 0; c < ps.channel_count && c < XM_MAX_CHANNELS; ++c) {
    const Voice& v = voices[c];
    HqVoice& h = hq.voices[c];
    if (v.flags & VOICE_PITCH)
      h.frequency = pitch_frequency(ps, (v.flags & VOICE_PITCH_TEMP) ? v.temp_pitch : v.base_pitch);
    if (v.flags & VOICE_VOLUME) h.volume = float((v.final_volume + v.final_fraction / 65536.0) / 64.0);
    if (v.flags & VOICE_PAN) h.pan = v.final_panning;
    if (v.flags & (VOICE_PITCH | VOICE_VOLUME | VOICE_PAN)) h.pending = true;
  }
}

void hq_hand_over() {
  for (int c = 0; c < int(XM_MAX_CHANNELS); ++c) {
    HqVoice& h = hq.voices[c];
    if (!h.pending) continue;
    h.pending = false;
    card_hq_voice(c, h.frequency, h.volume, h.pan);
  }
}

// Runs in the card's interrupt, in place of xm_tick.
void tick() {
  PlayerState& ps = xm_player_state();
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
  bool row_tick = ps.tick + 1 >= ps.speed;
  bool repeat = row_tick && ps.pattern_delay > 1;
  if (hq.on) hq_hand_over();
  xm_tick();
  if (hq.on) hq_take_tick();
  if (!row_tick || ps.row == nullptr) return;
  // The row just played (jumps and breaks have already moved the player's
  // own position on to the next one).
  uint32_t order = 0, row = 0;
  xm_play_position(&order, &row);
  song.order = order;
  song.row = row;
  song.rows = ps.pattern ? ps.pattern->rows : 0;
  uint64_t clock = card_sample_clock();
  if (!repeat && song.walk.row_played(order, row, ps)) {
    if (song.loop) {
      // Another pass begins here.
      song.walk = Walk{};
      song.walk.row_played(order, row, ps);
    } else {
      song.over = true;
    }
  }
  if (song.trace && !song.over && !repeat && double(clock) / card_mix_rate() >= song.trace_from &&
      clock < song.stop_clock)
    std::fprintf(song.trace_out, "t=%.3f order=%u pattern=%u row=%u speed=%u bpm=%u sync=0x%02X\n",
                double(clock) / card_mix_rate(), order, song.orders[order & 255], row, ps.speed, ps.bpm,
                unsigned(music_sync.load()));
  if (!song.loop && double(clock) / card_mix_rate() >= MAX_SECONDS && !song.over) {
    host_say("stopping after %.0f minutes: the song does not come back\n", MAX_SECONDS / 60);
    song.over = true;
  }
}

// Each voice has the card's fixed gain, so busy modules need room: 0 dB up
// to 4 channels, 3 dB less for each doubling (sounds add up in power).
double default_amp_db(uint32_t channels) {
  return channels <= 4 ? 0.0 : -10 * std::log10(channels / 4.0);
}

double timer_period(uint8_t bpm) { return (256 - gus_timer_count(bpm)) * GF1_TIMER2_UNIT_US * 1e-6; }

}  // namespace

Timing measure_song() {
  Timing t;
  t.row_start.assign(256 * 256, -1.0f);
  Walk walk;
  PlayerState& ps = xm_player_state();
  // The timer starts with the module's tempo; its first period ends in the
  // first tick. Every interrupt sets the period from the tempo so far.
  double now = timer_period(ps.bpm);
  for (;;) {
    double period = timer_period(ps.bpm);
    bool row_tick = ps.tick + 1 >= ps.speed;
    bool repeat = row_tick && ps.pattern_delay > 1;
    xm_tick();
    if (row_tick && ps.row != nullptr && !repeat) {
      uint32_t order = 0, row = 0;
      xm_play_position(&order, &row);
      // The tick that comes back still sounds the song's last tick, until the
      // next interrupt: there the song ends (as a WAV render ends it).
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
    now += period;
  }
}

void hand_song_to_card(const Request& q) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  song.walk = Walk{};
  song.over = false;
  song.ended = false;
  song.end_clock = 0;
  song.order = song.row = song.rows = 0;
  song.stop_clock = std::isnan(q.end) ? UINT64_MAX : song_clock_at(q.end);
  tick_hook = tick;
  hq = Hq{};
  hq.on = q.high;
  xm_player_state().exact_volume = q.high ? 1 : 0;
  // The voices' first values (their starting pans) reach the card at the first interrupt.
  if (q.high) hq_take_tick();
  const double db = std::isnan(q.amp_db) ? default_amp_db(xm_player_state().channel_count) : q.amp_db;
  song.gain = float(std::pow(10.0, db / 20));
}

double song_seconds() { return double(card_sample_clock()) / card_mix_rate(); }

uint64_t song_clock_at(double seconds) { return uint64_t(std::ceil(seconds * card_mix_rate())); }

ChannelSound channel_sound(uint32_t c) {
  ChannelSound s;
  const PlayerState& ps = xm_player_state();
  if (ps.module == nullptr || c >= ps.channel_count) return s;
  const Channel& ch = xm_channels()[c];
  // An instrument the module does not store plays as an empty one, outside the table.
  if (ch.instrument != nullptr && ps.instruments != nullptr && ch.instrument >= ps.instruments &&
      ch.instrument < ps.instruments + ps.module->instrument_count)
    s.instrument = int(ch.instrument - ps.instruments);
  // A voice the card has stopped (its sample played out) is silent, whatever
  // the player's volume for it.
  if (card_voice(int(c)).control & GF1_VC_STOPPED) return s;
  const Voice& v = xm_voices()[c];
  s.level = float((v.final_volume + v.final_fraction / 65536.0) / 64.0);
  return s;
}

}  // namespace xmplay
