// A per-tick view of the player for tests and the command-line player: the
// song position, tempo, sync byte and what each voice asks of the output
// stage. Capture right after xm_tick, before the output stage clears the
// voice flags.
#pragma once
#include <cstdint>

#include "music/xm_format.h"

struct TraceVoice {
  uint8_t flags;    // VOICE_* bits
  int32_t pitch;    // temp_pitch when VOICE_PITCH_TEMP is set, else base_pitch (a period
                    // in Amiga-table modules)
  uint8_t volume;   // final volume 0 .. 64
  uint8_t panning;  // final panning 0 .. 255
};

struct TraceTick {
  uint32_t order_index;  // the position being played
  uint32_t row;
  uint8_t tick;       // 0 on a row's first tick
  uint8_t speed;
  uint8_t bpm;
  uint8_t sync;       // music_sync
  uint32_t channel_count;
  TraceVoice voices[XM_MAX_CHANNELS];
};

void xm_trace_capture(TraceTick* out);

// One line of text for a captured tick, NUL-terminated, without a line end:
// "ord rr:tt spd bpm sync | flags pitch vol pan | ..." for the first
// `channels` voices. Returns the length written (cut to fit `capacity`).
uint32_t xm_trace_format(const TraceTick& t, uint32_t channels, char* text, uint32_t capacity);
