/*
 * Copies the player's state after a tick into a TraceTick and turns it into one bounded line of
 * text. Every write goes through Out, which holds the caller's buffer and the count written so
 * far, so output that does not fit is dropped instead of overrunning.
 */
#include "music/xm_trace.h"

#include "music/xm_player.h"

namespace {

struct Out {
  char* text;
  uint32_t capacity;
  uint32_t length;
};

void put(Out& o, char c) {
  // One byte always stays free for the terminator: with capacity 8, at most 7 characters are kept.
  if (o.length + 1 < o.capacity) o.text[o.length++] = c;
}

void put_hex(Out& o, uint32_t v, int digits) {
  static const char HEX[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) put(o, HEX[(v >> (4 * i)) & 15]);
}

void put_dec(Out& o, int32_t v, int width) {
  char digits[12];
  int n = 0;
  // Negating in unsigned also covers INT32_MIN, giving 2147483648.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) digits[n++] = '-';
  // Pads on the left only, so 64 at width 3 gives " 64", and wider numbers are never cut.
  for (int pad = n; pad < width; ++pad) put(o, ' ');
  while (n > 0) put(o, digits[--n]);
}

}  // namespace

void xm_trace_capture(TraceTick* out) {
  const PlayerState& ps = xm_player_state();
  const Voice* voices = xm_voices();
  *out = TraceTick{};
  xm_play_position(&out->order_index, &out->row);
  out->tick = ps.tick;
  out->speed = ps.speed;
  out->bpm = ps.bpm;
  out->sync = music_sync;
  out->channel_count = ps.channel_count;
  for (uint32_t c = 0; c < XM_MAX_CHANNELS; ++c) {
    const Voice& v = voices[c];
    TraceVoice& t = out->voices[c];
    t.flags = v.flags;
    t.pitch = (v.flags & VOICE_PITCH_TEMP) ? v.temp_pitch : v.base_pitch;
    t.volume = v.final_volume;
    t.panning = v.final_panning;
  }
}

uint32_t xm_trace_format(const TraceTick& t, uint32_t channels, char* text, uint32_t capacity) {
  Out o{text, capacity, 0};
  // With no room even for the terminator, nothing is written.
  if (capacity == 0) return 0;
  put_hex(o, t.order_index, 2);
  put(o, ' ');
  put_hex(o, t.row, 2);
  put(o, ':');
  put_hex(o, t.tick, 2);
  put(o, ' ');
  put_dec(o, t.speed, 3);
  put(o, ' ');
  put_dec(o, t.bpm, 3);
  put(o, ' ');
  put_hex(o, t.sync, 2);
  if (channels > XM_MAX_CHANNELS) channels = XM_MAX_CHANNELS;
  for (uint32_t c = 0; c < channels; ++c) {
    const TraceVoice& v = t.voices[c];
    put(o, ' ');
    put(o, '|');
    put(o, ' ');
    put_hex(o, v.flags, 2);
    put(o, ' ');
    put_dec(o, v.pitch, 6);
    put(o, ' ');
    put_dec(o, v.volume, 2);
    put(o, ' ');
    put_dec(o, v.panning, 3);
  }
  // length is at most capacity - 1 here, so this stays in bounds.
  o.text[o.length] = '\0';
  return o.length;
}
