// The in-memory XM module and the player's records.
//
// The loader (xm_load) builds the module records once; the player (xm_tick)
// only reads them. Channel and Voice records belong to the player; the output
// stage reads the Voice records (and the tempo fields of PlayerState) after
// each tick and clears each voice's flags once it has written them.
//
// Pitches are linear: 1/256 semitone above C-0 (pitch 0 sounds at 8363/16 Hz,
// 48 * 256 at 8363 Hz). Every pitch the player makes is even. In a module
// with the Amiga frequency table the voice's pitch fields hold periods
// instead (XM_PERIOD_HZ / period Hz; C-0 is 109,568, C-4 6,848): a note's
// period comes from AMIGA_PERIOD and slides move the period, by the same
// steps as they move a linear pitch, the other way.
#pragma once
#include <cstdint>

#include "music/gf1_registers.h"
#include "music/xm_file.h"

constexpr uint32_t XM_MAX_CHANNELS = 32;
constexpr uint32_t XM_KEYS = 96;             // C-0 .. B-7
constexpr uint32_t XM_ENVELOPE_TICKS = 325;  // one entry per tick, x 0 .. 324
constexpr uint8_t XM_NOTE_KEY_OFF = 0x80;
constexpr int32_t XM_PITCH_MIN = 0;
constexpr int32_t XM_PITCH_MAX = 0x76FE;
// How far a slide takes a pitch below the lowest note, as in the tracker.
// Linear: its period limit of 31,999, far below hearing (in 1/256 semitones
// under C-0). Amiga: the top of its 16-bit period (4 of ours a unit of the
// tracker's), 2.1 octaves under C-0, where the tracker's period would wrap
// round to a high note (not copied: the slide stays there).
constexpr int32_t XM_PITCH_SLIDE_MIN = (7680 - 31999) * 4;
constexpr int32_t XM_PERIOD_SLIDE_MAX = 65535 * 4;
constexpr uint32_t XM_AMIGA_CONSTANT = 0x6D3D3280;  // 32 * XM_PERIOD_HZ
constexpr uint32_t XM_PERIOD_HZ = XM_AMIGA_CONSTANT / 32;  // 57,272,724
// Period limits: the frequencies of the linear pitch limits.
constexpr int32_t XM_PERIOD_MIN = 121;
constexpr int32_t XM_PERIOD_MAX = 109568;
// round(109,568 * 2^(-k / 192)): the period of C-0 + k/16 semitone (k 0 ..
// 191); each octave up halves it.
constexpr uint32_t AMIGA_PERIOD[192] = {
    109568, 109173, 108780, 108388, 107997, 107608, 107220, 106834, 106449, 106065, 105683, 105302,
    104923, 104545, 104168, 103792, 103418, 103046, 102674, 102304, 101936, 101568, 101202, 100838,
    100474, 100112, 99751, 99392, 99034, 98677, 98321, 97967, 97614, 97262, 96912, 96562,
    96215, 95868, 95522, 95178, 94835, 94493, 94153, 93814, 93475, 93139, 92803, 92469,
    92135, 91803, 91472, 91143, 90814, 90487, 90161, 89836, 89512, 89190, 88868, 88548,
    88229, 87911, 87594, 87279, 86964, 86651, 86339, 86027, 85717, 85408, 85101, 84794,
    84488, 84184, 83881, 83578, 83277, 82977, 82678, 82380, 82083, 81787, 81493, 81199,
    80906, 80615, 80324, 80035, 79747, 79459, 79173, 78887, 78603, 78320, 78038, 77756,
    77476, 77197, 76919, 76642, 76366, 76090, 75816, 75543, 75271, 74999, 74729, 74460,
    74192, 73924, 73658, 73392, 73128, 72864, 72602, 72340, 72079, 71820, 71561, 71303,
    71046, 70790, 70535, 70281, 70027, 69775, 69524, 69273, 69024, 68775, 68527, 68280,
    68034, 67789, 67544, 67301, 67059, 66817, 66576, 66336, 66097, 65859, 65622, 65385,
    65150, 64915, 64681, 64448, 64215, 63984, 63754, 63524, 63295, 63067, 62839, 62613,
    62387, 62163, 61939, 61715, 61493, 61271, 61051, 60831, 60611, 60393, 60175, 59958,
    59742, 59527, 59313, 59099, 58886, 58674, 58462, 58252, 58042, 57832, 57624, 57416,
    57209, 57003, 56798, 56593, 56389, 56186, 55984, 55782, 55581, 55381, 55181, 54982,
};

// The player's command codes (a cell's effect after translation by the loader).
enum : uint8_t {
  CmdNone = 0x00,
  CmdNoteDelay = 0x01,
  CmdTonePortaVolSlide = 0x02,
  CmdTonePorta = 0x03,
  CmdMultiRetrig = 0x09,
  CmdRetrig = 0x0A,
  CmdVibrato = 0x0B,
  CmdSampleOffset = 0x0C,
  CmdFinePortaUp = 0x0D,
  CmdFinePortaDown = 0x0E,
  CmdFineVolUp = 0x0F,
  CmdFineVolDown = 0x10,
  CmdSetVolume = 0x11,
  CmdSetSpeed = 0x12,
  CmdPositionJump = 0x13,
  CmdPatternBreak = 0x14,
  CmdPatternLoop = 0x15,
  CmdPatternDelay = 0x16,
  CmdVibratoControl = 0x17,
  CmdSetPan = 0x18,
  CmdSetPanCoarse = 0x19,
  CmdSetGlobalVolume = 0x1A,
  CmdSetEnvelopePosition = 0x1B,
  CmdExtraFinePortaPlus = 0x1C,
  CmdExtraFinePortaMinus = 0x1D,
  CmdSync = 0x1E,
  CmdNoteCut = 0x28,
  CmdVolSlide = 0x29,
  CmdArpeggio = 0x2A,
  CmdPortaUp = 0x2B,
  CmdPortaDown = 0x2C,
  CmdVibratoVolSlide = 0x2D,
  CmdGlobalVolSlide = 0x2E,
  CmdPanSlide = 0x2F,
  CmdTremolo = 0x30,         // effect 7 where it is not the sync command
  CmdTremoloControl = 0x31,  // E7x
};

// One unpacked pattern cell, 5 bytes, fields in this order.
struct NoteCell {
  uint8_t parameter;      // after translation (D as decimal row, E/X low nibble)
  uint8_t command;        // Cmd* code
  uint8_t volume_column;  // as in the file
  uint8_t instrument;     // 0 none, else 1-based
  uint8_t note;           // 0 none, 1..96 key, XM_NOTE_KEY_OFF
};
static_assert(sizeof(NoteCell) == 5, "cells are packed 5-byte records");

// A pattern block: this header, then rows * channels cells (see pattern_cells).
struct Pattern {
  uint32_t byte_size;  // rows * channels * 5
  uint32_t rows;       // 1 .. 256
};
inline NoteCell* pattern_cells(Pattern* p) { return reinterpret_cast<NoteCell*>(p + 1); }
inline const NoteCell* pattern_cells(const Pattern* p) {
  return reinterpret_cast<const NoteCell*>(p + 1);
}

// Module header. The order table holds, while loading, the 256 pattern
// numbers of the file widened in place; the loader replaces every entry that
// names a stored pattern with that Pattern's address. An entry still below
// 0x100 afterwards names no pattern (see xm_order_pattern in xm_player.h).
struct ModuleHeader {
  uint32_t header_size;
  uint16_t song_length;
  uint16_t restart_position;
  uint16_t channel_count;
  uint16_t pattern_count;
  uint16_t instrument_count;
  uint16_t linear;  // the file's flag bit 0: 1 linear table, 0 Amiga table
  uint16_t default_speed;
  uint16_t default_bpm;
  uintptr_t order[256];
};

struct Sample {
  uint32_t size;          // file length + 4 (the loop-copy bytes)
  uint32_t loop_start;    // card address (16-bit form for 16-bit data)
  uint32_t loop_end;      // card address
  uint8_t volume;         // 0 .. 64
  uint8_t mode;           // VOICE_MODE_* bits
  uint8_t panning;        // 0 .. 255
  int8_t relative_note;   // semitones
  int32_t finetune2;      // finetune * 2, 1/256 semitone
  uint32_t start;         // card address
};

// Voice mode bits: the card's voice control bits that start a voice.
constexpr uint8_t VOICE_MODE_16BIT = GF1_VC_16BIT;
constexpr uint8_t VOICE_MODE_LOOP = GF1_VC_LOOP;
constexpr uint8_t VOICE_MODE_PINGPONG = GF1_VC_PINGPONG;

// Envelope flag bits: the file's type byte, kept as read.
using xm_file::ENV_LOOP;
using xm_file::ENV_ON;
using xm_file::ENV_SUSTAIN;

struct EnvelopePositions {
  uint16_t end;         // last rendered entry
  uint16_t sustain;
  uint16_t loop_start;
  uint16_t loop_end;
};

struct Instrument {
  uint8_t pan_envelope[XM_ENVELOPE_TICKS];     // 0 .. 64, 32 = centre
  uint8_t volume_envelope[XM_ENVELOPE_TICKS];  // 0 .. 64
  uint8_t volume_flags;                        // ENV_* bits
  uint8_t pan_flags;
  EnvelopePositions volume;
  EnvelopePositions pan;
  Sample* key_map[XM_KEYS];  // null where the key has no sample
  uint32_t fadeout_step;     // 2 * the file's fadeout
  // Auto-vibrato: waveform (0 sine, 1 square, 2 ramp up, 3 ramp down),
  // ticks to full depth, depth (1/64 semitone) and speed (1/256 cycle a tick).
  uint8_t vibrato_type;
  uint8_t vibrato_sweep;
  uint8_t vibrato_depth;
  uint8_t vibrato_rate;
};

// Voice flags: what the output stage writes for a voice on the next tick.
constexpr uint8_t VOICE_PITCH = 0x80;       // frequency
constexpr uint8_t VOICE_PAN = 0x40;         // panning
constexpr uint8_t VOICE_RESTART = 0x20;     // start the sample from its start address
constexpr uint8_t VOICE_VOLUME = 0x10;      // volume
constexpr uint8_t VOICE_PITCH_TEMP = 0x01;  // the frequency comes from temp_pitch

// The hand-over from the player to the output stage, one per channel.
struct Voice {
  uint8_t flags;          // VOICE_* bits
  uint8_t final_panning;  // 0 .. 255, 128 = centre
  uint8_t final_volume;   // 0 .. 64
  uint8_t mode;           // VOICE_MODE_* bits of the sample
  uint16_t final_fraction;  // 1/65,536 units above final_volume (0 at 64)
  int32_t base_pitch;     // the output stage clamps it to the pitch limits in place
  int32_t temp_pitch;     // base pitch + vibrato or arpeggio, valid for one tick
  uint32_t start;         // card addresses
  uint32_t loop_start;
  uint32_t loop_end;
};

struct Channel {
  const Instrument* instrument;
  const Sample* sample;          // null until the first note
  uint16_t volume_env_pos;       // positions in the instrument's tables
  uint16_t pan_env_pos;
  uint32_t fade;                 // 65,536 = full
  int32_t target_pitch;          // tone portamento target
  int32_t panning;               // 0 .. 255 after the output clamp
  int32_t loop_back_offset;      // pattern loop: row offset of the loop's row - 1 (row 0 at a pattern's start)
  uint8_t loop_counter;
  int8_t volume;                 // 0 .. 64 after the output clamp
  uint8_t key_off_count;         // 0 = key held
  // Parameter memories.
  uint8_t mem_volume_slide;      // shared by A, 5 and 6
  uint8_t mem_pan_slide;
  uint8_t mem_fine_volume_up;
  uint8_t mem_fine_volume_down;
  uint8_t mem_porta_up;
  uint8_t mem_porta_down;
  uint8_t mem_fine_porta_up;
  uint8_t mem_fine_porta_down;
  uint8_t mem_extra_fine_plus;
  uint8_t mem_extra_fine_minus;
  uint8_t tone_porta_speed;
  uint8_t mem_sample_offset;
  int8_t vibrato_pos;            // -32 .. 31
  uint8_t vibrato_speed;
  uint8_t vibrato_depth;
  uint8_t vibrato_control;       // bits 0-1 waveform; 4 or more: keep position on new notes
  uint8_t mem_multi_retrig;
  int8_t tremolo_pos;            // -32 .. 31, like the vibrato's
  uint8_t tremolo_speed;
  uint8_t tremolo_depth;
  uint8_t tremolo_control;       // as vibrato_control
  int8_t tremolo;                // volume offset of this tick's tremolo, 0 without
  uint8_t key_off_now;           // a key off arrived this tick: the volume envelope holds once more
  uint8_t auto_vibrato_pos;      // 1/256 cycle
  uint16_t auto_vibrato_amp;     // 1/256 of the depth unit
  uint16_t auto_vibrato_sweep;   // amplitude added a tick until full depth; 0 when there
};

struct PlayerState {
  ModuleHeader* module;          // null when no module is loaded
  Instrument* instruments;
  uint32_t channel_count;        // 1 .. 32
  Channel* channels_end;         // one past the last used channel record
  Pattern* pattern;              // current pattern
  const NoteCell* row;           // first cell of the current row
  int32_t row_size;              // bytes: channel_count * 5
  int32_t row_offset;            // bytes from the pattern's first row
  uint32_t order_index;
  uint8_t tick;                  // 0 on a row's first tick
  uint8_t speed;                 // ticks per row
  uint8_t order_changed;         // a jump or break chose the next position this row
  uint8_t pattern_delay;         // rows still to repeat
  uint8_t global_volume;         // 0 .. 64 after the output clamp
  uint8_t mem_global_slide;
  uint8_t output_global_volume;  // the global volume in the voices' final volumes
  uint8_t bpm;                   // 32 .. 255
  uint8_t bpm_changed;           // non-zero once a tempo command has run
  // For the output stage: the module's frequency table (1 linear pitches,
  // 0 Amiga periods) and the limits of its pitch values.
  uint8_t linear;
  int32_t pitch_min;
  int32_t pitch_max;
  uint32_t amiga_constant;
  // Non-zero: every voice's final volume keeps its fraction (the card rounds
  // to 1/64 of full volume at full global volume, as the show sounds).
  uint8_t exact_volume;
};
