// Channel processing and the voice output values.
//
// A channel's volume, panning and the global volume may leave their ranges
// between ticks (slides run before the clamp); voices_compute_output clamps
// them whenever it recomputes. Volume arithmetic saturates at the byte's
// signed range, so many slides in one tick never wrap a loud value to silence.
// Envelope positions never pass the instrument's end position.
#include "music/xm_channel.h"

#include "music/xm_player.h"

namespace {

const Instrument EMPTY_INSTRUMENT{};

// Half a sine wave for the vibrato.
constexpr uint8_t VIBRATO_SINE[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                      224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                      212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// A quarter of the auto-vibrato's sine, round(64 * sin(2 pi i / 256)).
constexpr int8_t AUTO_VIBRATO_QUARTER[65] = {
    0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27, 29, 30, 32,
    33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    56, 57, 58, 59, 59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64, 64};

constexpr uint32_t FADE_FULL = 65536;

// round(65536 * 2^(-n / 12)), n 0 .. 15: the period factor n semitones up.
constexpr uint32_t SEMITONES_UP[16] = {65536, 61858, 58386, 55109, 52016, 49097, 46341, 43740,
                                       41285, 38968, 36781, 34716, 32768, 30929, 29193, 27554};

// +1 where the voice's pitch fields are linear pitches, -1 where they are
// periods (a higher note has a smaller period).
int32_t up(const PlayerState& ps) { return ps.linear ? 1 : -1; }

// The pitch field of a note at linear pitch `pitch`: the pitch itself (no
// lower than C-0: only slides go below it), or its period in 1/16 semitone
// steps.
int32_t note_value(const PlayerState& ps, int32_t pitch) {
  if (ps.linear) return pitch < XM_PITCH_MIN ? XM_PITCH_MIN : pitch;
  uint32_t k = pitch < 0 ? 0u : uint32_t(pitch) >> 4;
  uint32_t octave = k / 192;
  return static_cast<int32_t>(octave > 16 ? 0u : AMIGA_PERIOD[k % 192] >> octave);
}

int8_t saturate_s8(int32_t v) {
  return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
}

void add_volume(Channel& ch, Voice& v, int32_t delta) {
  ch.volume = saturate_s8(ch.volume + delta);
  v.flags |= VOICE_VOLUME;
}

// A zero parameter takes the stored one; any other is stored first.
uint8_t remember(uint8_t& memory, uint8_t p) {
  if (p != 0) memory = p;
  return memory;
}

bool playable(const Sample* s) { return s != nullptr && s->size > 4; }

void retrigger(Voice& v) { v.flags |= VOICE_PITCH | VOICE_RESTART; }

void volume_slide(Channel& ch, Voice& v, uint8_t parameter) {
  uint8_t p = remember(ch.mem_volume_slide, parameter);
  int32_t x = p >> 4, y = p & 15;
  add_volume(ch, v, x != 0 ? x : -y);
}

void tone_porta_step(Channel& ch, Voice& v) {
  int32_t d = ch.tone_porta_speed * 16;
  if (v.base_pitch < ch.target_pitch) {
    v.base_pitch = v.base_pitch + d > ch.target_pitch ? ch.target_pitch : v.base_pitch + d;
    v.flags |= VOICE_PITCH;
  } else if (v.base_pitch > ch.target_pitch) {
    v.base_pitch = v.base_pitch - d < ch.target_pitch ? ch.target_pitch : v.base_pitch - d;
    v.flags |= VOICE_PITCH;
  }
}

void vibrato(const PlayerState& ps, Channel& ch, Voice& v, bool advance) {
  int32_t pos = ch.vibrato_pos;
  int32_t value;
  switch (ch.vibrato_control & 3) {
    case 0: value = VIBRATO_SINE[pos & 31]; break;
    case 1: value = ((pos < 0 ? -pos : pos) * 8) & 255; break;
    default: value = 255; break;
  }
  int32_t delta = ((value * ch.vibrato_depth) / 8) & ~1;  // pitches stay even
  if (pos >= 0) delta = -delta;  // the first half of the cycle lowers the pitch
  v.temp_pitch = v.base_pitch + up(ps) * delta;
  v.flags |= VOICE_PITCH | VOICE_PITCH_TEMP;
  if (advance) {
    pos += ch.vibrato_speed;
    if (pos >= 32) pos -= 64;
    ch.vibrato_pos = static_cast<int8_t>(pos);
  }
}

// The tremolo moves the volume on the vibrato's waveforms, up in the first
// half of the cycle; the offset lasts until the tremolo ends.
void tremolo(Channel& ch, Voice& v, bool advance) {
  int32_t pos = ch.tremolo_pos;
  int32_t value;
  switch (ch.tremolo_control & 3) {
    case 0: value = VIBRATO_SINE[pos & 31]; break;
    case 1: value = pos < 0 ? 255 - (pos & 31) * 8 : pos * 8; break;
    default: value = 255; break;
  }
  int32_t delta = (value * ch.tremolo_depth) >> 6;
  ch.tremolo = static_cast<int8_t>(pos < 0 ? -delta : delta);
  v.flags |= VOICE_VOLUME;
  if (!advance) return;
  pos += ch.tremolo_speed;
  if (pos >= 32) pos -= 64;
  ch.tremolo_pos = static_cast<int8_t>(pos);
}

// Back to the channel's own volume after the tremolo.
void end_tremolo(Channel& ch, Voice& v) {
  if (ch.tremolo == 0) return;
  ch.tremolo = 0;
  v.flags |= VOICE_VOLUME;
}

void multi_retrigger(PlayerState& ps, Channel& ch, Voice& v, uint8_t parameter) {
  uint8_t p = remember(ch.mem_multi_retrig, parameter);
  uint32_t y = p & 15;
  if (y == 0) return;
  if (ps.tick != 0 && ps.tick % y != 0) return;
  retrigger(v);
  int32_t vol = ch.volume;
  uint32_t x = p >> 4;
  switch (x) {
    case 1: case 2: case 3: case 4: case 5: vol -= 1 << (x - 1); break;
    case 9: case 10: case 11: case 12: case 13: vol += 1 << (x - 9); break;
    case 6: vol = vol * 2 / 3; break;
    case 7: vol = vol / 2; break;
    case 14: vol = vol * 3 / 2; break;
    case 15: vol = vol * 2; break;
    default: break;
  }
  ch.volume = saturate_s8(vol);
  if ((x & 7) != 0) v.flags |= VOICE_VOLUME;
}

void envelope_step(const uint8_t flags, const EnvelopePositions& at, uint16_t& pos, bool key_held,
                   Voice& v, uint8_t voice_flag) {
  if (pos == at.end) return;
  v.flags |= voice_flag;
  if (!((flags & ENV_SUSTAIN) && key_held && pos == at.sustain)) ++pos;
  if ((flags & ENV_LOOP) && pos == at.loop_end) pos = at.loop_start;
}

// The auto-vibrato's wave at `pos` (1/256 cycle), -64 .. 64; positive
// lowers the pitch, and the sine starts by raising it.
int32_t auto_vibrato_wave(uint8_t type, uint8_t pos) {
  switch (type) {
    case 1: return pos > 127 ? 64 : -64;
    case 2: return (((pos >> 1) + 64) & 127) - 64;
    case 3: return ((64 - (pos >> 1)) & 127) - 64;
    default: {
      uint32_t i = pos & 127;
      int32_t q = AUTO_VIBRATO_QUARTER[i <= 64 ? i : 128 - i];
      return pos < 128 ? -q : q;
    }
  }
}

// One tick of the instrument's auto-vibrato on top of this tick's pitch (the
// channel's own vibrato or arpeggio included). The depth grows over the sweep
// while the key is held; a key off during the sweep leaves the sweep's own
// step as the depth.
void auto_vibrato(const PlayerState& ps, Channel& ch, Voice& v, const Instrument& ins) {
  uint32_t amp;
  if (ch.auto_vibrato_sweep > 0) {
    amp = ch.auto_vibrato_sweep;
    if (ch.key_off_count == 0) {
      amp += ch.auto_vibrato_amp;
      if ((amp >> 8) > ins.vibrato_depth) {
        amp = uint32_t(ins.vibrato_depth) << 8;
        ch.auto_vibrato_sweep = 0;
      }
      ch.auto_vibrato_amp = static_cast<uint16_t>(amp);
    }
  } else {
    amp = ch.auto_vibrato_amp;
  }
  ch.auto_vibrato_pos = static_cast<uint8_t>(ch.auto_vibrato_pos + ins.vibrato_rate);
  int32_t period_delta = (auto_vibrato_wave(ins.vibrato_type, ch.auto_vibrato_pos) * int32_t(amp)) >> 14;
  int32_t now = (v.flags & VOICE_PITCH_TEMP) ? v.temp_pitch : v.base_pitch;
  // A period unit of the tracker is 4 of ours (1/64 semitone).
  v.temp_pitch = now - up(ps) * period_delta * 4;
  v.flags |= VOICE_PITCH | VOICE_PITCH_TEMP;
}

void start_delayed_note(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell) {
  channel_select_instrument(ps, ch, v, cell);
  channel_trigger_note(ps, ch, v, cell);
  channel_take_sample_defaults(ps, ch, v, cell);
  channel_volume_column_row(ps, ch, v, cell);
}

}  // namespace

const Instrument* xm_empty_instrument() { return &EMPTY_INSTRUMENT; }

void channel_select_instrument(PlayerState& ps, Channel& ch, Voice&, const NoteCell& cell) {
  // Beside a key off the number only restores the sample's volume and panning
  // (channel_take_sample_defaults): the key off releases the sounding note.
  if (cell.instrument == 0 || cell.note == XM_NOTE_KEY_OFF) return;
  if (cell.note != 0) {
    // A number past the module's instruments selects one without samples.
    bool stored = ps.module != nullptr && cell.instrument <= ps.module->instrument_count;
    ch.instrument = stored ? &ps.instruments[cell.instrument - 1] : &EMPTY_INSTRUMENT;
  }
  ch.fade = FADE_FULL;
  ch.volume_env_pos = 0;
  ch.pan_env_pos = 0;
  ch.key_off_count = 0;
  ch.key_off_now = 0;
  const Instrument* ins = ch.instrument;
  if (ins != nullptr && ins->vibrato_depth != 0) {
    ch.auto_vibrato_pos = 0;
    if (ins->vibrato_sweep != 0) {
      ch.auto_vibrato_amp = 0;
      ch.auto_vibrato_sweep = static_cast<uint16_t>((uint32_t(ins->vibrato_depth) << 8) / ins->vibrato_sweep);
    } else {
      ch.auto_vibrato_amp = static_cast<uint16_t>(uint32_t(ins->vibrato_depth) << 8);
      ch.auto_vibrato_sweep = 0;
    }
  }
}

void channel_trigger_note(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell) {
  if (cell.note == 0) return;
  const Instrument* ins = ch.instrument ? ch.instrument : &EMPTY_INSTRUMENT;
  if (cell.note == XM_NOTE_KEY_OFF) {
    if (ch.key_off_count == 0) ch.key_off_now = 1;
    if (ch.key_off_count < 255) ++ch.key_off_count;
    // Without a volume envelope the release is a cut of the volume, so a
    // volume from the same cell (instrument number, volume column) sounds on.
    if (!(ins->volume_flags & ENV_ON)) {
      ch.volume = 0;
      v.flags |= VOICE_VOLUME;
    }
    return;
  }
  if (cell.note > XM_KEYS) return;
  if (ch.vibrato_control < 4) ch.vibrato_pos = 0;
  if (ch.tremolo_control < 4) ch.tremolo_pos = 0;
  const Sample* s = ins->key_map[cell.note - 1];
  ch.sample = s;
  // A key without a sample, or with an empty one, is silent: the voice keeps
  // its old sample but its volume is recomputed to 0.
  if (!playable(s)) {
    v.flags |= VOICE_VOLUME;
    if (s == nullptr) return;
  }
  int32_t pitch = note_value(ps, (cell.note - 1 + s->relative_note) * 256 + s->finetune2);
  v.base_pitch = pitch;
  ch.target_pitch = pitch;
  if (!playable(s)) return;
  v.start = s->start;
  v.loop_start = s->loop_start;
  v.loop_end = s->loop_end;
  v.mode = s->mode;
  v.flags |= VOICE_PITCH | VOICE_RESTART;
}

void set_tone_porta_target(PlayerState& ps, Channel& ch, Voice&, const NoteCell& cell) {
  if (cell.note < 1 || cell.note > XM_KEYS || ch.sample == nullptr) return;
  ch.target_pitch = note_value(ps, (cell.note - 1 + ch.sample->relative_note) * 256 + ch.sample->finetune2);
}

void channel_take_sample_defaults(PlayerState&, Channel& ch, Voice& v, const NoteCell& cell) {
  if (cell.instrument == 0 || ch.sample == nullptr) return;
  ch.panning = ch.sample->panning;
  ch.volume = static_cast<int8_t>(ch.sample->volume);
  v.flags |= VOICE_VOLUME | VOICE_PAN;
}

void channel_volume_column_row(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell) {
  uint8_t vc = cell.volume_column;
  int32_t y = vc & 15;
  switch (vc >> 4) {
    case 1: case 2: case 3: case 4:
      ch.volume = static_cast<int8_t>(vc - 0x10);
      v.flags |= VOICE_VOLUME;
      break;
    case 5:
      if (vc == 0x50) {
        ch.volume = 64;
        v.flags |= VOICE_VOLUME;
      }
      break;
    case 8: add_volume(ch, v, -y); break;
    case 9: add_volume(ch, v, y); break;
    case 0xA: ch.vibrato_speed = static_cast<uint8_t>(y); break;
    case 0xB:
      if (y != 0) ch.vibrato_depth = static_cast<uint8_t>(y);
      vibrato(ps, ch, v, false);
      break;
    case 0xC:
      ch.panning = y * 16;
      v.flags |= VOICE_PAN;
      break;
    default: break;  // 0x6y, 0x7y, 0xDy, 0xEy act between rows; 0xFy is a tone portamento row
  }
}

void channel_volume_column_tick(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell) {
  uint8_t vc = cell.volume_column;
  int32_t y = vc & 15;
  switch (vc >> 4) {
    case 6: add_volume(ch, v, -y); break;
    case 7: add_volume(ch, v, y); break;
    case 0xB: vibrato(ps, ch, v, true); break;
    case 0xD:
      ch.panning -= y;
      v.flags |= VOICE_PAN;
      break;
    case 0xE:
      ch.panning += y;
      v.flags |= VOICE_PAN;
      break;
    case 0xF: tone_porta_step(ch, v); break;
    default: break;
  }
}

void channel_command_row(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell) {
  uint8_t p = cell.parameter;
  uint8_t x = p >> 4, y = p & 15;
  if (cell.command != CmdTremolo) end_tremolo(ch, v);
  switch (cell.command) {
    case CmdTremolo:
      if (x != 0) ch.tremolo_speed = x;
      if (y != 0) ch.tremolo_depth = y;
      tremolo(ch, v, false);
      break;
    case CmdTremoloControl: ch.tremolo_control = y; break;
    case CmdVibrato:
      if (x != 0) ch.vibrato_speed = x;
      if (y != 0) ch.vibrato_depth = y;
      vibrato(ps, ch, v, false);
      break;
    case CmdSetPan:
      ch.panning = p;
      v.flags |= VOICE_PAN;
      break;
    case CmdSetPanCoarse:
      ch.panning = y * 16;
      v.flags |= VOICE_PAN;
      break;
    case CmdSampleOffset: {
      uint32_t start = v.start + remember(ch.mem_sample_offset, p) * 256u;
      // Past the data: start on the loop end, so an unlooped sample stays
      // silent and a looped one plays its loop.
      v.start = start > v.loop_end ? v.loop_end : start;
      break;
    }
    case CmdSetVolume:
      ch.volume = static_cast<int8_t>(p);
      v.flags |= VOICE_VOLUME;
      break;
    case CmdFinePortaUp:
      v.base_pitch += up(ps) * remember(ch.mem_fine_porta_up, p) * 16;
      v.flags |= VOICE_PITCH;
      break;
    case CmdFinePortaDown:
      v.base_pitch -= up(ps) * remember(ch.mem_fine_porta_down, p) * 16;
      v.flags |= VOICE_PITCH;
      break;
    case CmdExtraFinePortaPlus:
      v.base_pitch += up(ps) * remember(ch.mem_extra_fine_plus, p) * 4;
      v.flags |= VOICE_PITCH;
      break;
    case CmdExtraFinePortaMinus:
      v.base_pitch -= up(ps) * remember(ch.mem_extra_fine_minus, p) * 4;
      v.flags |= VOICE_PITCH;
      break;
    case CmdVibratoControl: ch.vibrato_control = y; break;
    case CmdRetrig:
      if (y != 0) retrigger(v);
      break;
    case CmdMultiRetrig: multi_retrigger(ps, ch, v, p); break;
    case CmdFineVolUp: add_volume(ch, v, remember(ch.mem_fine_volume_up, p)); break;
    case CmdFineVolDown: add_volume(ch, v, -remember(ch.mem_fine_volume_down, p)); break;
    case CmdSetGlobalVolume:
      ps.global_volume = p;
      v.flags |= VOICE_VOLUME;
      break;
    case CmdSetEnvelopePosition: {
      const Instrument* ins = ch.instrument ? ch.instrument : &EMPTY_INSTRUMENT;
      // Past the end the envelope holds its last value.
      bool on = (ins->volume_flags & ENV_ON) != 0;
      ch.volume_env_pos = on && p > ins->volume.end ? ins->volume.end : p;
      v.flags |= VOICE_VOLUME;
      break;
    }
    case CmdSetSpeed:
    case CmdPositionJump:
    case CmdPatternBreak:
    case CmdPatternLoop:
    case CmdPatternDelay:
    case CmdSync:
      if (ps.module != nullptr) xm_flow_command(ps, ch, cell);
      break;
    default: break;
  }
}

void channel_command_tick(PlayerState& ps, Channel& ch, Voice& v, const NoteCell& cell) {
  uint8_t p = cell.parameter;
  uint8_t x = p >> 4, y = p & 15;
  switch (cell.command) {
    case CmdTremolo: tremolo(ch, v, true); break;
    case CmdArpeggio: {
      uint32_t step = ps.tick % 3;
      int32_t semitones = step == 0 ? 0 : step == 1 ? x : y;
      v.temp_pitch = ps.linear ? v.base_pitch + semitones * 256
                               : int32_t((int64_t(v.base_pitch) * SEMITONES_UP[semitones] + 32768) >> 16);
      v.flags |= VOICE_PITCH | VOICE_PITCH_TEMP;
      break;
    }
    case CmdPortaUp:
      v.base_pitch += up(ps) * remember(ch.mem_porta_up, p) * 16;
      v.flags |= VOICE_PITCH;
      break;
    case CmdPortaDown:
      v.base_pitch -= up(ps) * remember(ch.mem_porta_down, p) * 16;
      v.flags |= VOICE_PITCH;
      break;
    case CmdTonePorta: tone_porta_step(ch, v); break;
    case CmdTonePortaVolSlide:
      volume_slide(ch, v, p);
      tone_porta_step(ch, v);
      break;
    case CmdVibrato: vibrato(ps, ch, v, true); break;
    case CmdVibratoVolSlide:
      volume_slide(ch, v, p);
      vibrato(ps, ch, v, true);
      break;
    case CmdVolSlide: volume_slide(ch, v, p); break;
    case CmdRetrig:
      if (y != 0 && ps.tick % y == 0) retrigger(v);
      break;
    case CmdMultiRetrig: multi_retrigger(ps, ch, v, p); break;
    case CmdNoteCut:
      if (ps.tick == y) {
        ch.volume = 0;
        v.flags |= VOICE_VOLUME;
      }
      break;
    case CmdNoteDelay:
      if (ps.tick == y) start_delayed_note(ps, ch, v, cell);
      break;
    case CmdGlobalVolSlide: {
      uint8_t g = remember(ps.mem_global_slide, p);
      int32_t gx = g >> 4, gy = g & 15;
      int32_t now = static_cast<int8_t>(ps.global_volume);
      ps.global_volume = static_cast<uint8_t>(saturate_s8(now + (gx != 0 ? gx : -gy)));
      v.flags |= VOICE_VOLUME;
      break;
    }
    case CmdPanSlide: {
      uint8_t m = remember(ch.mem_pan_slide, p);
      int32_t px = m >> 4, py = m & 15;
      ch.panning += px != 0 ? px : -py;
      v.flags |= VOICE_PAN;
      break;
    }
    default: break;
  }
}

void channel_envelope_tick(PlayerState&, Channel& ch, Voice& v, const NoteCell&) {
  const Instrument* ins = ch.instrument;
  if (ins == nullptr) return;
  bool held = ch.key_off_count == 0;
  // On the key off's own tick the volume envelope still holds at its sustain
  // point; the release moves it from the next tick (the fadeout starts at once).
  bool volume_held = held || ch.key_off_now != 0;
  ch.key_off_now = 0;
  if (ins->volume_flags & ENV_ON) {
    envelope_step(ins->volume_flags, ins->volume, ch.volume_env_pos, volume_held, v, VOICE_VOLUME);
    if (!held && ch.fade != 0) {
      ch.fade = ch.fade > ins->fadeout_step ? ch.fade - ins->fadeout_step : 0;
      v.flags |= VOICE_VOLUME;
    }
  }
  if (ins->pan_flags & ENV_ON) {
    envelope_step(ins->pan_flags, ins->pan, ch.pan_env_pos, held, v, VOICE_PAN);
  }
}

void voices_compute_output(PlayerState& ps) {
  Channel* channels = xm_channels();
  Voice* voices = xm_voices();
  int32_t g = static_cast<int8_t>(ps.global_volume);
  ps.global_volume = static_cast<uint8_t>(g < 0 ? 0 : g > 64 ? 64 : g);
  // The global volume scales every voice from the tick it changes, whichever
  // channel carried the command.
  bool global_changed = ps.global_volume != ps.output_global_volume;
  ps.output_global_volume = ps.global_volume;
  for (uint32_t c = 0; c < ps.channel_count; ++c) {
    Channel& ch = channels[c];
    Voice& v = voices[c];
    const Instrument* ins = ch.instrument ? ch.instrument : &EMPTY_INSTRUMENT;
    if (ins->vibrato_depth != 0 && playable(ch.sample)) auto_vibrato(ps, ch, v, *ins);
    if (global_changed) v.flags |= VOICE_VOLUME;
    if (v.flags & VOICE_VOLUME) {
      if (ch.volume < 0) ch.volume = 0;
      if (ch.volume > 64) ch.volume = 64;
      int32_t volume = ch.volume + ch.tremolo;
      volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
      uint64_t e = (ins->volume_flags & ENV_ON) ? ins->volume_envelope[ch.volume_env_pos] : 64;
      uint64_t level = 0;      // final volume, 2^28 a unit
      uint32_t fraction = 0;   // 1/65,536 units
      if (!playable(ch.sample)) {
      } else if (ps.global_volume < 64 || ps.exact_volume) {
        // Under a lowered global volume (a fade's last steps) the card's own
        // volume steps, far finer than 1/64 at low levels, keep quiet notes audible.
        level = uint64_t(volume) * e * ch.fade * ps.global_volume;
        fraction = static_cast<uint32_t>((level >> 12) & 0xFFFF);
      } else {
        level = (uint64_t(volume) * e + 32) * ch.fade * ps.global_volume;
      }
      uint64_t final_volume = level >> 28;
      if (final_volume >= 64) {
        final_volume = 64;
        fraction = 0;
      }
      v.final_volume = static_cast<uint8_t>(final_volume);
      v.final_fraction = static_cast<uint16_t>(fraction);
    }
    if (v.flags & VOICE_PAN) {
      int32_t pan = ch.panning < 0 ? 0 : ch.panning > 255 ? 255 : ch.panning;
      ch.panning = pan;
      int32_t q = (ins->pan_flags & ENV_ON) ? ins->pan_envelope[ch.pan_env_pos] : 32;
      int32_t room = 128 - (pan > 128 ? pan - 128 : 128 - pan);
      int32_t final_pan = pan + (((q - 32) * room + 16) >> 5);  // arithmetic shift: floor
      // 256 would wrap to hard left in a byte: full right is what was meant.
      v.final_panning = static_cast<uint8_t>(final_pan < 0 ? 0 : final_pan > 255 ? 255 : final_pan);
    }
  }
}
