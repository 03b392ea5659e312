// Small XM modules built in memory for the sound tests, the mixer benchmark
// and the player's tests: a plain description of a module (sample loops in
// samples) written through tools/xm_writer.h, and the benchmark's busy
// many-channel module.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testmod {

struct Cell {
  uint8_t note = 0;        // 0 none, 1..96, 97 key off
  uint8_t instrument = 0;  // 1-based, 0 none
  uint8_t volume = 0;      // volume column byte
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows * channels, row by row
  Cell& at(int row, int channel, int channels) { return cells[size_t(row * channels + channel)]; }
};

struct Sample {
  std::vector<int16_t> data;  // values; written as 8-bit when !sixteen
  bool sixteen = false;
  int loop = 0;               // 0 none, 1 forward, 2 ping-pong
  uint32_t loop_start = 0;    // in samples
  uint32_t loop_length = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
};

struct Instrument {
  std::string name = "instrument";
  std::vector<Sample> samples;
  uint8_t keymap[96] = {};      // sample index per key
  std::vector<std::pair<uint16_t, uint16_t>> volume_envelope;  // empty: off
  int sustain = -1;
  uint16_t fadeout = 0;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;  // auto-vibrato
};

struct Module {
  std::string title = "test module";
  int channels = 4;
  int speed = 6;
  int bpm = 125;
  int restart = 0;
  bool linear = true;
  std::vector<uint8_t> orders;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
};

// An empty pattern of `rows` rows for `channels` channels.
Pattern empty_pattern(int rows, int channels);
// The module as XM file bytes (packed patterns, delta-coded samples).
std::vector<uint8_t> write(const Module& m);
bool write_file(const Module& m, const std::string& path);

// A busy module for the mixer benchmark: `channels` channels all playing,
// looped and one-shot, 8- and 16-bit, forward and ping-pong samples, with
// slides, vibrato and arpeggios, about `seconds` seconds long.
Module busy_module(int channels, int seconds);

}  // namespace testmod
