// One XM module writer for the composer, the sound tests, the player's tests
// and the benchmarks. A Module describes the file field by field (as stored,
// so that malformed modules can be described too); serialise() packs the
// patterns and delta-codes the samples.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "music/xm_file.h"

namespace xmfile {

struct Cell {
  uint8_t note = 0;        // 0 none, 1..96, 97 key off
  uint8_t instrument = 0;  // 1-based, 0 none
  uint8_t volume = 0;      // volume column byte
  uint8_t effect = 0;
  uint8_t parameter = 0;
};

struct Pattern {
  uint16_t rows = 64;
  std::vector<Cell> cells;  // rows * channels, row by row; empty = stored with no data
  // Packed data as stored, instead of packing `cells` (for malformed modules).
  bool use_raw = false;
  std::vector<uint8_t> raw;
};

struct Sample {
  std::vector<int32_t> values;  // stored as their low 8 or 16 bits
  bool sixteen_bit = false;
  uint32_t loop_start = 0, loop_length = 0;  // in bytes, as in the file
  uint8_t loop_type = 0;                     // 0 none, 1 forward, 2 ping-pong
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
  // Length field override in bytes (-1: from values), for malformed modules.
  int64_t length_override = -1;
  std::string name;
};

struct Envelope {
  std::vector<std::pair<uint16_t, uint16_t>> points;  // (tick, value), at most 12 stored
  uint8_t type = 0;  // xm_file::ENV_* bits
  uint8_t sustain = 0, loop_start = 0, loop_end = 0;
  int point_count_override = -1;
};

struct Instrument {
  std::vector<Sample> samples;
  uint8_t key_map[96] = {};  // sample index per note
  Envelope volume, panning;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
  uint16_t fadeout = 0;
  uint32_t header_size = 0;  // 0: 263 with samples, 29 without
  std::string name;
};

struct Module {
  uint16_t channels = 4;
  uint16_t song_length = 1;
  uint16_t restart = 0;
  uint16_t flags = 1;  // bit 0: linear frequency table
  uint16_t speed = 6;
  uint16_t bpm = 125;
  uint8_t order[256] = {};
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
  // Header field overrides for malformed modules (-1: from the vectors).
  int pattern_count_override = -1;
  int instrument_count_override = -1;
  std::string name;     // stored in 20 bytes, zero-padded
  std::string tracker;  // likewise

  // The cell, giving an empty pattern its rows * channels cells first.
  Cell& cell(uint32_t pattern, uint32_t row, uint32_t channel) {
    Pattern& p = patterns[pattern];
    if (p.cells.empty()) p.cells.resize(size_t(p.rows) * channels);
    return p.cells[size_t(row) * channels + channel];
  }
};

// The module as XM file bytes.
std::vector<uint8_t> serialise(const Module& m);
// A pattern's cells packed as stored (cells past `cells` count as empty).
std::vector<uint8_t> pack_pattern(const Pattern& p, uint32_t channels);

}  // namespace xmfile
