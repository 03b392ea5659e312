// The XM file's layout: every field the loader, the player's tools and the
// writers use, named once with its offset and meaning. Offsets are in bytes
// from the start of the structure they belong to; multi-byte fields are
// little-endian (read with le16 / le32 from driver/little_endian.h).
//
// A file is: the file header, the module header (its size field counts from
// the module header's start), the patterns one after another, then the
// instruments, each followed by its sample headers and then its samples'
// delta-coded data.
#pragma once
#include <cstdint>

namespace xm_file {

// --- file header, from the file's start.
constexpr uint32_t ID = 0;        // "Extended Module: "
constexpr uint32_t ID_BYTES = 17;
constexpr char ID_TEXT[] = "Extended Module: ";
constexpr uint32_t TITLE = 17;    // 20 bytes, padded with zeros or spaces
constexpr uint32_t TEXT_BYTES = 20;
constexpr uint32_t MARK = 37;     // 0x1A
constexpr uint32_t TRACKER = 38;  // 20 bytes, the program that wrote the file
constexpr uint32_t VERSION = 58;  // u16, 0x0104 for 1.04
constexpr uint32_t MODULE_HEADER = 60;

// --- module header, from MODULE_HEADER.
constexpr uint32_t HEADER_SIZE = 0;       // u32: MODULE_HEADER + this is the first pattern
constexpr uint32_t SONG_LENGTH = 4;       // u16, order positions 1 .. 256
constexpr uint32_t RESTART = 6;           // u16, order position the song restarts at
constexpr uint32_t CHANNELS = 8;          // u16, 1 .. 32
constexpr uint32_t PATTERNS = 10;         // u16, at most 256
constexpr uint32_t INSTRUMENTS = 12;      // u16, 1 .. 255 (the loader's limits)
constexpr uint32_t FLAGS = 14;            // u16, FLAG_* bits
constexpr uint32_t SPEED = 16;            // u16, ticks per row
constexpr uint32_t BPM = 18;              // u16, tempo
constexpr uint32_t ORDER = 20;            // 256 bytes, a pattern number per position
constexpr uint32_t MODULE_HEADER_BYTES = 276;  // the header size files state and writers write
constexpr uint16_t FLAG_LINEAR = 0x0001;  // linear frequency table (else Amiga periods)

// --- pattern header, from the pattern's start.
constexpr uint32_t PATTERN_HEADER_SIZE = 0;  // u32: the packed data starts this far in
constexpr uint32_t PATTERN_PACKING = 4;      // 0
constexpr uint32_t PATTERN_ROWS = 5;         // u16, 1 .. 256
constexpr uint32_t PATTERN_DATA_SIZE = 7;    // u16, bytes of packed cells (0: all rows empty)
constexpr uint32_t PATTERN_HEADER_BYTES = 9;

// Packed cells: a byte with PACKED_MASK set says which of the five fields
// (note, instrument, volume column, effect, parameter; bit 0 first) follow;
// any other byte is a note with all four other fields after it.
constexpr uint8_t PACKED_MASK = 0x80;
constexpr uint32_t CELL_FIELDS = 5;
constexpr uint8_t PACKED_ALL_FIELDS = 0x1F;

// --- instrument header, from the instrument's start. The fields after
// INSTRUMENT_SAMPLES are present only when the instrument has samples.
constexpr uint32_t INSTRUMENT_SIZE = 0;       // u32: the first sample header starts this far in
constexpr uint32_t INSTRUMENT_NAME = 4;       // 22 bytes
constexpr uint32_t INSTRUMENT_TYPE = 26;      // unused
constexpr uint32_t INSTRUMENT_SAMPLES = 27;   // u16, at most MAX_SAMPLES
constexpr uint32_t INSTRUMENT_HEAD_BYTES = 29;
constexpr uint32_t SAMPLE_HEADER_SIZE = 29;   // u32: the step from one sample header to the next
constexpr uint32_t KEY_SAMPLES = 33;          // 96 bytes, the sample of each key
constexpr uint32_t VOLUME_POINTS = 129;       // 12 points of (u16 tick, u16 value)
constexpr uint32_t PAN_POINTS = 177;          // likewise
constexpr uint32_t VOLUME_POINT_COUNT = 225;
constexpr uint32_t PAN_POINT_COUNT = 226;
constexpr uint32_t VOLUME_MARKS = 227;        // sustain, loop start, loop end: point numbers
constexpr uint32_t PAN_MARKS = 230;
constexpr uint32_t VOLUME_TYPE = 233;         // ENV_* bits
constexpr uint32_t PAN_TYPE = 234;
constexpr uint32_t VIBRATO_TYPE = 235;        // 0 sine, 1 square, 2 ramp up, 3 ramp down
constexpr uint32_t VIBRATO_SWEEP = 236;
constexpr uint32_t VIBRATO_DEPTH = 237;
constexpr uint32_t VIBRATO_RATE = 238;
constexpr uint32_t FADEOUT = 239;             // u16
constexpr uint32_t INSTRUMENT_FIELD_BYTES = 241;  // through the fadeout: what the loader reads
constexpr uint32_t INSTRUMENT_HEADER_BYTES = 263;  // with the reserved bytes, as writers write it
constexpr uint32_t MAX_SAMPLES = 16;
constexpr uint32_t ENVELOPE_POINTS = 12;
constexpr uint32_t ENVELOPE_POINT_BYTES = 4;
constexpr uint8_t ENV_ON = 0x01;       // envelope type bits
constexpr uint8_t ENV_SUSTAIN = 0x02;
constexpr uint8_t ENV_LOOP = 0x04;

// --- sample header, from the header's start.
constexpr uint32_t SAMPLE_LENGTH = 0;        // u32, bytes of data
constexpr uint32_t SAMPLE_LOOP_START = 4;    // u32, bytes
constexpr uint32_t SAMPLE_LOOP_LENGTH = 8;   // u32, bytes
constexpr uint32_t SAMPLE_VOLUME = 12;       // 0 .. 64
constexpr uint32_t SAMPLE_FINETUNE = 13;     // signed, 1/128 semitone
constexpr uint32_t SAMPLE_TYPE = 14;         // SAMPLE_LOOP_* in bits 0-1, SAMPLE_16BIT
constexpr uint32_t SAMPLE_PANNING = 15;      // 0 .. 255
constexpr uint32_t SAMPLE_RELATIVE_NOTE = 16;  // signed, semitones
constexpr uint32_t SAMPLE_NAME = 18;         // 22 bytes
constexpr uint32_t SAMPLE_FIELD_BYTES = 18;  // through the relative note: what the loader reads
constexpr uint32_t SAMPLE_HEADER_BYTES = 40;
constexpr uint8_t SAMPLE_LOOP_BITS = 0x03;   // 0 none, 1 forward, 2 ping-pong (3 undefined)
constexpr uint8_t SAMPLE_LOOP_FORWARD = 1;
constexpr uint8_t SAMPLE_LOOP_PINGPONG = 2;
constexpr uint8_t SAMPLE_16BIT = 0x10;       // 16-bit data, lengths still in bytes

}  // namespace xm_file
