// The tick sequencer: one xm_tick per timer period walks rows and order
// positions, runs each channel's row-start or in-between work and leaves the
// final values in the Voice records for the output stage.
//
// Threading: xm_tick runs on the audio thread (inside the card's timer
// interrupt). music_sync is the only value the main thread also writes.
#pragma once
#include <atomic>
#include <cstdint>

#include "music/xm_format.h"

// Set by the player's sync command, read and overwritten by the demo script.
// A single byte; plain assignment and comparison work on it.
extern std::atomic<uint8_t> music_sync;

// Every value the player has sent, in order, so that a reader that falls
// behind (a late frame) still sees each one. A tick that sends several
// values logs only its last, the one music_sync keeps. Value number i
// (counted from the module's load) sits at music_sync_log[i % size] once
// music_sync_count > i; only the player writes either.
constexpr uint32_t MUSIC_SYNC_LOG_SIZE = 256;
extern std::atomic<uint32_t> music_sync_count;
extern std::atomic<uint8_t> music_sync_log[MUSIC_SYNC_LOG_SIZE];
// Empties the log (the module's load does this).
void music_sync_log_reset();

// Called by the card's timer interrupt once per tick (the front end sets it to
// xm_tick). Null: the interrupt calls nothing.
using TickHook = void (*)();
extern TickHook tick_hook;

// One player tick. Does nothing when no module is loaded.
void xm_tick();

// The player's state and its records. The output stage reads voices
// [0, channel_count) after each tick and clears their flags when written.
PlayerState& xm_player_state();
Voice* xm_voices();      // XM_MAX_CHANNELS records
Channel* xm_channels();  // XM_MAX_CHANNELS records

// The order position and row being played (a jump, break or loop in the row
// has already changed order_index and row_offset to choose the next one).
void xm_play_position(uint32_t* order_index, uint32_t* row);

// Back to the state before anything played: channels zero, voices panned
// left/right/right/left with VOICE_PAN set, nothing to play (a loaded module
// stays referenced for xm_release). xm_load does this before priming, so a
// second load never sees the first module's records.
void xm_player_reset();

// The pattern an order entry names; an entry that names no stored pattern
// plays as an empty 64-row pattern.
Pattern* xm_order_pattern(const ModuleHeader* module, uint32_t order_index);
