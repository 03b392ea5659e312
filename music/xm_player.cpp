// Tick sequencer: rows, order positions and the flow commands.
//
// Invariants between ticks while a module is loaded: pattern is a stored
// pattern or the empty one, row = its cells + row_offset, and row_offset is a
// whole number of rows inside it (or minus one row before the first tick).
#include "music/xm_player.h"

#include <cstring>

#include "music/xm_channel.h"

std::atomic<uint8_t> music_sync{0};
std::atomic<uint32_t> music_sync_count{0};
std::atomic<uint8_t> music_sync_log[MUSIC_SYNC_LOG_SIZE];
TickHook tick_hook = nullptr;

namespace {

// The value this tick's sync commands sent, if any: logged when the tick ends.
bool tick_sent_sync = false;
uint8_t tick_sync = 0;

void log_tick_sync() {
  if (!tick_sent_sync) return;
  tick_sent_sync = false;
  uint32_t n = music_sync_count.load(std::memory_order_relaxed);
  music_sync_log[n % MUSIC_SYNC_LOG_SIZE].store(tick_sync, std::memory_order_relaxed);
  music_sync_count.store(n + 1, std::memory_order_release);
}

PlayerState state;
Channel channels[XM_MAX_CHANNELS];
Voice voices[XM_MAX_CHANNELS];
uint32_t playing_order = 0;  // position of state.row, for observers
uint32_t playing_row = 0;

// Order entries that name no stored pattern play as 64 empty rows.
constexpr uint32_t EMPTY_ROWS = 64;
alignas(Pattern) uint8_t empty_pattern[sizeof(Pattern) + EMPTY_ROWS * XM_MAX_CHANNELS * 5];

uint32_t restart_index(const ModuleHeader* m) {
  return m->restart_position < m->song_length ? m->restart_position : 0;
}

void set_order(PlayerState& ps, uint32_t index) {
  ps.order_index = index;
  ps.pattern = xm_order_pattern(ps.module, index);
}

// Step 3 of a tick: the next row, moving to the next order position when the
// pattern is over.
void advance_row(PlayerState& ps) {
  // A jump or break in the row just played has already chosen the pattern.
  bool chosen = ps.order_changed != 0;
  ps.order_changed = 0;
  int32_t next = ps.row_offset + ps.row_size;
  int32_t end = static_cast<int32_t>(ps.pattern->byte_size);
  bool new_pattern = chosen;
  if (!chosen && next >= end) {
    uint32_t index = ps.order_index + 1;
    set_order(ps, index < ps.module->song_length ? index : restart_index(ps.module));
    next = 0;
    new_pattern = true;
  }
  // Every pattern starts with its loop start on row 0, so a loop without a
  // start mark repeats from the pattern's first row.
  if (new_pattern) {
    for (Channel* ch = channels; ch != ps.channels_end; ++ch) ch->loop_back_offset = -ps.row_size;
  }
  // A break to a row the chosen pattern does not have (or a loop back into a
  // longer pattern's rows) starts it from row 0.
  if (next < 0 || next >= static_cast<int32_t>(ps.pattern->byte_size)) next = 0;
  ps.row_offset = next;
  ps.row = pattern_cells(ps.pattern) + next / 5;
  playing_order = ps.order_index;
  playing_row = static_cast<uint32_t>(next / ps.row_size);
}

void play_new_row(PlayerState& ps) {
  for (uint32_t c = 0; c < ps.channel_count; ++c) {
    Channel& ch = channels[c];
    Voice& v = voices[c];
    const NoteCell& cell = ps.row[c];
    if (cell.command == CmdNoteDelay && cell.parameter != 0) continue;
    channel_select_instrument(ps, ch, v, cell);
    bool tone_porta = true;
    if (cell.volume_column >= 0xF0) {
      uint8_t speed = static_cast<uint8_t>((cell.volume_column & 0x0F) * 16);
      if (speed != 0) ch.tone_porta_speed = speed;
    } else if (cell.command == CmdTonePorta) {
      if (cell.parameter != 0) ch.tone_porta_speed = cell.parameter;
    } else if (cell.command != CmdTonePortaVolSlide) {
      tone_porta = false;
    }
    if (tone_porta) {
      // A key off under tone portamento still releases the note.
      if (cell.note == XM_NOTE_KEY_OFF) channel_trigger_note(ps, ch, v, cell);
      set_tone_porta_target(ps, ch, v, cell);
      channel_take_sample_defaults(ps, ch, v, cell);
      channel_volume_column_row(ps, ch, v, cell);
      channel_command_row(ps, ch, v, cell);
      channel_envelope_tick(ps, ch, v, cell);
      continue;
    }
    channel_trigger_note(ps, ch, v, cell);
    channel_take_sample_defaults(ps, ch, v, cell);
    channel_volume_column_row(ps, ch, v, cell);
    channel_command_row(ps, ch, v, cell);
    // A new instrument's envelopes start on this tick; a key off keeps them running.
    if (cell.instrument == 0 || cell.note == XM_NOTE_KEY_OFF) channel_envelope_tick(ps, ch, v, cell);
  }
}

}  // namespace

PlayerState& xm_player_state() { return state; }
Voice* xm_voices() { return voices; }
Channel* xm_channels() { return channels; }

void xm_play_position(uint32_t* order_index, uint32_t* row) {
  *order_index = playing_order;
  *row = playing_row;
}

void xm_player_reset() {
  playing_order = 0;
  playing_row = 0;
  ModuleHeader* module = state.module;
  Instrument* instruments = state.instruments;
  state = PlayerState{};
  state.module = module;  // owned by the loader until xm_release
  state.instruments = instruments;
  std::memset(channels, 0, sizeof channels);
  for (uint32_t i = 0; i < XM_MAX_CHANNELS; ++i) {
    voices[i] = Voice{};
    voices[i].flags = VOICE_PAN;
    // Left, right, right, left, repeated.
    voices[i].final_panning = ((i + 1) & 2) ? 0xD0 : 0x20;
  }
}

Pattern* xm_order_pattern(const ModuleHeader* module, uint32_t order_index) {
  uintptr_t entry = module->order[order_index & 255];
  if (entry >= 0x100) return reinterpret_cast<Pattern*>(entry);
  auto* p = reinterpret_cast<Pattern*>(empty_pattern);
  p->rows = EMPTY_ROWS;
  p->byte_size = EMPTY_ROWS * module->channel_count * 5;
  return p;
}

void xm_flow_command(PlayerState& ps, Channel& ch, const NoteCell& cell) {
  uint8_t p = cell.parameter;
  switch (cell.command) {
    case CmdSetSpeed:
      if (p == 0) {
        // Speed 0 would stop the song in the tracker: no change.
      } else if (p < 0x20) {
        ps.speed = p;
      } else {
        ps.bpm = p;
        ps.bpm_changed = p;
      }
      break;
    case CmdPositionJump:
      ps.row_offset = -ps.row_size;
      // A jump past the song's end goes where the song's end goes.
      set_order(ps, p < ps.module->song_length ? p : restart_index(ps.module));
      ps.order_changed = 1;
      break;
    case CmdPatternBreak:
      ps.row_offset = (int32_t(p) - 1) * ps.row_size;
      if (ps.order_changed == 0) {
        uint32_t index = ps.order_index + 1;
        set_order(ps, index < ps.module->song_length ? index : 0);
        ps.order_changed = 1;
      }
      break;
    case CmdPatternLoop:
      if (p == 0) {
        ch.loop_back_offset = ps.row_offset - ps.row_size;
      } else {
        if (ch.loop_counter == 0) ch.loop_counter = static_cast<uint8_t>(p + 1);
        if (--ch.loop_counter != 0) ps.row_offset = ch.loop_back_offset;
      }
      break;
    case CmdPatternDelay:
      if (ps.pattern_delay == 0) ps.pattern_delay = static_cast<uint8_t>(p + 1);
      break;
    case CmdSync:
      music_sync = p;
      tick_sent_sync = true;
      tick_sync = p;
      break;
    default:
      break;
  }
}

void music_sync_log_reset() {
  tick_sent_sync = false;
  music_sync_count.store(0, std::memory_order_release);
}

void xm_tick() {
  PlayerState& ps = state;
  if (ps.pattern == nullptr) return;
  ps.tick = static_cast<uint8_t>(ps.tick + 1);
  if (ps.tick < ps.speed) {
    for (uint32_t c = 0; c < ps.channel_count; ++c) {
      channel_volume_column_tick(ps, channels[c], voices[c], ps.row[c]);
      channel_command_tick(ps, channels[c], voices[c], ps.row[c]);
      channel_envelope_tick(ps, channels[c], voices[c], ps.row[c]);
    }
  } else {
    ps.tick = 0;
    bool repeat = false;
    if (ps.pattern_delay != 0) {
      --ps.pattern_delay;
      repeat = ps.pattern_delay != 0;
    }
    if (repeat) {
      // The row again, without notes or instruments.
      for (uint32_t c = 0; c < ps.channel_count; ++c) {
        channel_volume_column_row(ps, channels[c], voices[c], ps.row[c]);
        channel_command_row(ps, channels[c], voices[c], ps.row[c]);
        channel_envelope_tick(ps, channels[c], voices[c], ps.row[c]);
      }
    } else {
      advance_row(ps);
      play_new_row(ps);
    }
  }
  voices_compute_output(ps);
  log_tick_sync();
}
