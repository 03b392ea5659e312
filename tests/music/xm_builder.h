// Builds XM module files in memory for the player's tests, the fuzz seeds and
// the benchmark. Sample data is given as plain values and delta-coded here.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct XmCell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};

struct XmPattern {
  uint16_t rows = 64;
  std::vector<XmCell> cells;  // rows * channels, row by row; empty = all empty
  // Packed data as stored, instead of packing `cells` (for malformed modules).
  bool use_raw = false;
  std::vector<uint8_t> raw;
};

struct XmSample {
  std::vector<int32_t> values;  // 8-bit (-128..127) or 16-bit values
  bool sixteen_bit = false;
  uint32_t loop_start = 0, loop_length = 0;  // in bytes, as in the file
  uint8_t loop_type = 0;                     // 0 none, 1 forward, 2 ping-pong
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
  // Length field override in bytes (-1: from values), for malformed modules.
  int64_t length_override = -1;
};

constexpr uint8_t ENV_ON_BIT = 1, ENV_SUSTAIN_BIT = 2, ENV_LOOP_BIT = 4;

struct XmEnvelope {
  std::vector<std::pair<uint16_t, uint16_t>> points;  // (tick, value)
  uint8_t type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
  uint8_t sustain = 0, loop_start = 0, loop_end = 0;
  int point_count_override = -1;
};

struct XmInstrument {
  std::vector<XmSample> samples;
  uint8_t key_map[96] = {};
  XmEnvelope volume, panning;
  uint16_t fadeout = 0;
  uint32_t header_size = 0;  // 0: 263 with samples, 29 without
};

struct XmModule {
  uint16_t channels = 4;
  uint16_t song_length = 1;
  uint16_t restart = 0;
  uint16_t flags = 1;  // linear
  uint16_t speed = 6;
  uint16_t bpm = 125;
  uint8_t order[256] = {};
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
  // Header field overrides for malformed modules (-1: from the vectors).
  int pattern_count_override = -1;
  int instrument_count_override = -1;

  XmCell& cell(uint32_t pattern, uint32_t row, uint32_t channel) {
    XmPattern& p = patterns[pattern];
    if (p.cells.empty()) p.cells.resize(size_t(p.rows) * channels);
    return p.cells[size_t(row) * channels + channel];
  }
};

namespace xm_build_detail {
inline void put8(std::vector<uint8_t>& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v)); }
inline void put16(std::vector<uint8_t>& o, uint32_t v) {
  put8(o, v);
  put8(o, v >> 8);
}
inline void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v);
  put16(o, v >> 16);
}
inline void put_text(std::vector<uint8_t>& o, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) put8(o, *s ? static_cast<uint8_t>(*s++) : 0);
}

// Full cells where every field is set, the compressed form otherwise.
inline std::vector<uint8_t> pack(const XmPattern& p, uint32_t channels) {
  std::vector<uint8_t> out;
  size_t count = size_t(p.rows) * channels;
  for (size_t i = 0; i < count; ++i) {
    XmCell c = i < p.cells.size() ? p.cells[i] : XmCell{};
    uint8_t f[5] = {c.note, c.instrument, c.volume, c.effect, c.parameter};
    uint8_t mask = 0;
    for (int k = 0; k < 5; ++k) mask = static_cast<uint8_t>(mask | (f[k] ? 1 << k : 0));
    if (mask == 0x1F && c.note < 0x80) {
      for (uint8_t b : f) put8(out, b);
    } else {
      put8(out, 0x80u | mask);
      for (int k = 0; k < 5; ++k) {
        if (mask & (1 << k)) put8(out, f[k]);
      }
    }
  }
  return out;
}
}  // namespace xm_build_detail

inline std::vector<uint8_t> build_xm(const XmModule& m) {
  using namespace xm_build_detail;
  std::vector<uint8_t> o;
  put_text(o, "Extended Module: ", 17);
  put_text(o, "test", 20);
  put8(o, 0x1A);
  put_text(o, "builder", 20);
  put16(o, 0x0104);
  put32(o, 276);
  put16(o, m.song_length);
  put16(o, m.restart);
  put16(o, m.channels);
  put16(o, m.pattern_count_override >= 0 ? uint32_t(m.pattern_count_override)
                                         : uint32_t(m.patterns.size()));
  put16(o, m.instrument_count_override >= 0 ? uint32_t(m.instrument_count_override)
                                            : uint32_t(m.instruments.size()));
  put16(o, m.flags);
  put16(o, m.speed);
  put16(o, m.bpm);
  for (uint8_t e : m.order) put8(o, e);
  for (const XmPattern& p : m.patterns) {
    std::vector<uint8_t> data;
    if (p.use_raw) {
      data = p.raw;
    } else if (!p.cells.empty()) {
      data = pack(p, m.channels);
    }
    put32(o, 9);
    put8(o, 0);
    put16(o, p.rows);
    put16(o, uint32_t(data.size()));
    o.insert(o.end(), data.begin(), data.end());
  }
  for (const XmInstrument& ins : m.instruments) {
    size_t start = o.size();
    uint32_t n = uint32_t(ins.samples.size());
    uint32_t size = ins.header_size ? ins.header_size : (n ? 263u : 29u);
    put32(o, size);
    put_text(o, "instrument", 22);
    put8(o, 0);
    put16(o, n);
    if (n > 0) {
      put32(o, 40);
      for (uint8_t k : ins.key_map) put8(o, k);
      for (const XmEnvelope* e : {&ins.volume, &ins.panning}) {
        for (size_t i = 0; i < 12; ++i) {
          put16(o, i < e->points.size() ? e->points[i].first : 0);
          put16(o, i < e->points.size() ? e->points[i].second : 0);
        }
      }
      for (const XmEnvelope* e : {&ins.volume, &ins.panning}) {
        put8(o, e->point_count_override >= 0 ? uint32_t(e->point_count_override)
                                             : uint32_t(e->points.size()));
      }
      for (const XmEnvelope* e : {&ins.volume, &ins.panning}) {
        put8(o, e->sustain);
        put8(o, e->loop_start);
        put8(o, e->loop_end);
      }
      put8(o, ins.volume.type);
      put8(o, ins.panning.type);
      put32(o, 0);  // automatic vibrato
      put16(o, ins.fadeout);
    }
    while (o.size() < start + size) put8(o, 0);
    o.resize(start + size);
    if (n == 0) continue;
    for (const XmSample& s : ins.samples) {
      uint32_t bytes = uint32_t(s.values.size()) * (s.sixteen_bit ? 2 : 1);
      put32(o, s.length_override >= 0 ? uint32_t(s.length_override) : bytes);
      put32(o, s.loop_start);
      put32(o, s.loop_length);
      put8(o, s.volume);
      put8(o, static_cast<uint8_t>(s.finetune));
      put8(o, uint32_t(s.loop_type) | (s.sixteen_bit ? 0x10u : 0u));
      put8(o, s.panning);
      put8(o, static_cast<uint8_t>(s.relative_note));
      put8(o, 0);
      put_text(o, "sample", 22);
    }
    for (const XmSample& s : ins.samples) {
      int32_t previous = 0;
      for (int32_t v : s.values) {
        int32_t delta = v - previous;
        previous = v;
        if (s.sixteen_bit) {
          put16(o, static_cast<uint32_t>(delta));
        } else {
          put8(o, static_cast<uint32_t>(delta));
        }
      }
    }
  }
  return o;
}

// An instrument with one 8-bit sample on every key.
inline XmInstrument simple_instrument(uint32_t length = 64, uint8_t volume = 64,
                                      uint8_t panning = 128) {
  XmInstrument ins;
  XmSample s;
  for (uint32_t i = 0; i < length; ++i) s.values.push_back(int32_t((i * 7) % 256) - 128);
  s.volume = volume;
  s.panning = panning;
  ins.samples.push_back(s);
  return ins;
}

// A module that keeps every channel busy: notes on most rows, a mix of pitch,
// volume and panning effects and volume-column commands, instruments with
// looped samples and sustained, looping envelopes. Deterministic.
inline XmModule busy_module(uint16_t channels, uint16_t patterns = 2, uint16_t rows = 64) {
  XmModule m;
  m.channels = channels;
  m.speed = 6;
  m.bpm = 125;
  m.song_length = patterns;
  for (uint16_t p = 0; p < patterns; ++p) m.order[p] = static_cast<uint8_t>(p);
  for (int i = 0; i < 4; ++i) {
    XmInstrument ins;
    XmSample s;
    s.sixteen_bit = (i & 1) != 0;
    for (int k = 0; k < 256; ++k) {
      s.values.push_back(((k * (37 + i * 11)) % 200 - 100) * (s.sixteen_bit ? 200 : 1));
    }
    s.loop_type = uint8_t(1 + (i & 1));
    s.loop_start = s.sixteen_bit ? 64 : 32;
    s.loop_length = s.sixteen_bit ? 256 : 128;
    s.relative_note = static_cast<int8_t>(i - 2);
    s.finetune = static_cast<int8_t>(i * 16 - 24);
    s.panning = static_cast<uint8_t>(64 + i * 40);
    ins.samples.push_back(s);
    ins.volume.points = {{0, 0}, {4, 64}, {20, 40}, {60, 48}, {120, 0}};
    ins.volume.type = static_cast<uint8_t>(ENV_ON_BIT | ENV_SUSTAIN_BIT | (i >= 2 ? ENV_LOOP_BIT : 0));
    ins.volume.sustain = 2;
    ins.volume.loop_start = 2;
    ins.volume.loop_end = 3;
    ins.panning.points = {{0, 32}, {30, 0}, {60, 64}, {90, 32}};
    ins.panning.type = static_cast<uint8_t>(ENV_ON_BIT | ENV_LOOP_BIT);
    ins.panning.loop_start = 0;
    ins.panning.loop_end = 3;
    ins.fadeout = static_cast<uint16_t>(0x80 << i);
    m.instruments.push_back(ins);
  }
  // Effect, parameter pairs cycled through the channels.
  static const uint8_t EFFECTS[][2] = {
      {0x00, 0x37}, {0x01, 0x03}, {0x02, 0x02}, {0x03, 0x10}, {0x04, 0x46}, {0x05, 0x01},
      {0x06, 0x10}, {0x0A, 0x02}, {0x0A, 0x20}, {0x0E, 0x92}, {0x1B, 0x13}, {0x19, 0x02},
      {0x11, 0x01}, {0x0E, 0xC4}, {0x0E, 0xD2}, {0x08, 0x80}, {0x0E, 0x11}, {0x21, 0x12}};
  static const uint8_t VOLUMES[] = {0x00, 0x30, 0x50, 0x62, 0x72, 0x83, 0x93,
                                    0xA4, 0xB3, 0xC8, 0xD1, 0xE1, 0xF2};
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (uint16_t p = 0; p < patterns; ++p) {
    m.patterns.push_back(XmPattern{});
    m.patterns.back().rows = rows;
    for (uint16_t r = 0; r < rows; ++r) {
      for (uint16_t c = 0; c < channels; ++c) {
        XmCell& cell = m.cell(p, r, c);
        uint32_t roll = next();
        if (roll % 4 != 0) {
          cell.note = static_cast<uint8_t>(25 + (roll / 4) % 48);
          cell.instrument = static_cast<uint8_t>(1 + (c + r) % 4);
        } else if (roll % 16 == 4) {
          cell.note = 97;
        }
        const uint8_t* e = EFFECTS[(r + c * 5 + p) % (sizeof EFFECTS / sizeof EFFECTS[0])];
        cell.effect = e[0];
        cell.parameter = e[1];
        cell.volume = VOLUMES[next() % sizeof VOLUMES];
      }
    }
  }
  return m;
}
