// The composer: synthesises the instruments and writes the show's music
// module "minds.xm" (a Fasttracker 2 XM, linear frequencies). Everything is
// computed with plain IEEE arithmetic (no libm transcendental calls), so the
// bytes are the same with every compiler and on every run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- XM writing -----------------------------------------------------------

struct XmCell {
  uint8_t note = 0;  // 0 none, 1-96 C-0..B-7, 97 key off
  uint8_t instrument = 0;
  uint8_t volume = 0;  // volume column byte
  uint8_t effect = 0;
  uint8_t param = 0;
  bool empty() const { return !note && !instrument && !volume && !effect && !param; }
  bool operator==(const XmCell&) const = default;
};

struct XmPattern {
  int rows = 64;
  std::vector<XmCell> cells;  // rows x channels
};

struct XmSample {
  std::string name;
  std::vector<int16_t> data;  // 16-bit values; stored as 8-bit when bits == 8
  int bits = 16;
  int loop_type = 0;       // 0 none, 1 forward, 2 ping-pong
  uint32_t loop_start = 0;  // in sample frames
  uint32_t loop_length = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
};

struct XmEnvelopePoint {
  uint16_t x;
  uint16_t y;
};

struct XmInstrument {
  std::string name;
  std::vector<XmSample> samples;
  uint8_t keymap[96] = {};
  std::vector<XmEnvelopePoint> volume_env;  // empty = off
  int volume_sustain = -1;                  // point index, -1 = none
  int volume_loop_start = -1, volume_loop_end = -1;
  std::vector<XmEnvelopePoint> panning_env;
  int panning_sustain = -1;
  int panning_loop_start = -1, panning_loop_end = -1;
  uint16_t fadeout = 0;
};

struct XmModule {
  std::string name;
  int channels = 8;
  int speed = 6;
  int bpm = 125;
  int restart = 0;
  std::vector<uint8_t> orders;
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
};

std::vector<uint8_t> xm_write(const XmModule& module);

// ---- reading back ---------------------------------------------------------

struct XmReadback {
  int channels = 0, song_length = 0, restart = 0, patterns = 0, instruments = 0;
  int speed = 0, bpm = 0;
  bool linear = false;
  std::vector<uint8_t> orders;
  std::vector<XmPattern> pattern_data;  // unpacked
  uint32_t sample_bytes = 0;            // all sample data, as stored
  uint32_t largest_sample = 0;          // bytes
};
// Parses a module as the show's loader reads it; false with a reason.
bool xm_read(const std::vector<uint8_t>& file, XmReadback* out, std::string* error);

// One sync command as the player meets it.
struct XmSyncHit {
  int order = 0;
  int row = 0;
  double seconds = 0;  // time of the row's first tick after the timer starts
  uint8_t value = 0;
};
struct XmRowVisit {
  int order = 0;
  int row = 0;
  double seconds = 0;  // time of the row's first tick
};
struct XmWalk {
  std::vector<XmSyncHit> syncs;  // in playing order, until the song loops
  std::vector<XmRowVisit> visits;  // every row played, in order
  double loop_seconds = 0;       // when the song first returns to its restart point
  int rows_played = 0;
};
// Walks the order list row by row with the show's sequencing rules (speed
// and tempo commands, position jump, pattern break, pattern loop, pattern
// delay) and the sound card's tick period (floor(floor(15625 / BPM) / 2) x
// 320 us), recording every effect-7 command until the song loops.
bool xm_walk(const XmReadback& module, XmWalk* out, std::string* error);

// ---- the show's module ----------------------------------------------------

// Builds "minds.xm". Deterministic.
XmModule compose_module();
std::vector<uint8_t> compose_minds_xm();

// Deterministic maths for the synthesis (basic operations only).
double compose_sin(double x);
double compose_exp(double x);
double compose_pow2(double x);
double compose_log2(double x);
