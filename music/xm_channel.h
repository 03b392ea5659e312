// Channel processing: what a cell's instrument, note, volume column and
// command do to a channel and its voice, the envelopes and fadeout, and the
// final volume and panning handed to the output stage.
//
// Each operation takes the player state (tick, global volume), the channel,
// its voice and the channel's cell of the current row. To retrigger is to set
// VOICE_PITCH and VOICE_RESTART, so the output stage restarts the sample.
#pragma once
#include <cstdint>

#include "music/xm_format.h"

void channel_select_instrument(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_trigger_note(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void set_tone_porta_target(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_take_sample_defaults(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_volume_column_row(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_volume_column_tick(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_command_row(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_command_tick(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);
void channel_envelope_tick(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell);

// Final volume and panning of every channel whose voice asks for them.
void voices_compute_output(PlayerState& ps);

// The flow commands' row-start work (speed, jump, break, loop, delay, sync);
// run from channel_command_row, in channel order.
void xm_flow_command(PlayerState& ps, Channel& ch, const NoteCell& cell);

// The instrument a cell number above the module's count selects: no samples,
// no envelopes, so its notes are silent.
const Instrument* xm_empty_instrument();
