#include "tools/xm_testmod.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace testmod {

namespace {

void put8(std::vector<uint8_t>& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& o, uint32_t v) {
  put8(o, v & 0xFF);
  put8(o, (v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
void put_text(std::vector<uint8_t>& o, const char* s, size_t n) {
  size_t l = std::strlen(s);
  for (size_t i = 0; i < n; ++i) put8(o, i < l ? uint8_t(s[i]) : 0);
}

std::vector<uint8_t> pack(const Pattern& p, int channels) {
  std::vector<uint8_t> o;
  for (int r = 0; r < p.rows; ++r)
    for (int c = 0; c < channels; ++c) {
      const Cell& x = p.cells[size_t(r * channels + c)];
      uint8_t mask = 0x80;
      if (x.note) mask |= 1;
      if (x.instrument) mask |= 2;
      if (x.volume) mask |= 4;
      if (x.effect) mask |= 8;
      if (x.param) mask |= 16;
      put8(o, mask);
      if (x.note) put8(o, x.note);
      if (x.instrument) put8(o, x.instrument);
      if (x.volume) put8(o, x.volume);
      if (x.effect) put8(o, x.effect);
      if (x.param) put8(o, x.param);
    }
  return o;
}

}  // namespace

Pattern empty_pattern(int rows, int channels) {
  Pattern p;
  p.rows = rows;
  p.cells.assign(size_t(rows * channels), Cell{});
  return p;
}

std::vector<uint8_t> write(const Module& m) {
  std::vector<uint8_t> o;
  put_text(o, "Extended Module: ", 17);
  put_text(o, "test module", 20);
  put8(o, 0x1A);
  put_text(o, "testmod", 20);
  put16(o, 0x0104);
  put32(o, 276);
  put16(o, uint32_t(m.orders.size()));
  put16(o, uint32_t(m.restart));
  put16(o, uint32_t(m.channels));
  put16(o, uint32_t(m.patterns.size()));
  put16(o, uint32_t(m.instruments.size()));
  put16(o, m.linear ? 1 : 0);
  put16(o, uint32_t(m.speed));
  put16(o, uint32_t(m.bpm));
  for (size_t i = 0; i < 256; ++i) put8(o, i < m.orders.size() ? m.orders[i] : 0);
  for (const Pattern& p : m.patterns) {
    std::vector<uint8_t> packed = pack(p, m.channels);
    put32(o, 9);
    put8(o, 0);
    put16(o, uint32_t(p.rows));
    put16(o, uint32_t(packed.size()));
    o.insert(o.end(), packed.begin(), packed.end());
  }
  for (const Instrument& ins : m.instruments) {
    size_t start = o.size();
    put32(o, ins.samples.empty() ? 29 : 263);
    put_text(o, "instrument", 22);
    put8(o, 0);
    put16(o, uint32_t(ins.samples.size()));
    if (ins.samples.empty()) continue;
    put32(o, 40);
    for (int k = 0; k < 96; ++k) put8(o, ins.keymap[k]);
    for (int i = 0; i < 12; ++i) {
      uint32_t x = 0, y = 0;
      if (size_t(i) < ins.volume_envelope.size()) {
        x = ins.volume_envelope[size_t(i)].first;
        y = ins.volume_envelope[size_t(i)].second;
      }
      put16(o, x);
      put16(o, y);
    }
    for (int i = 0; i < 24; ++i) put16(o, 0);  // panning envelope
    put8(o, uint32_t(ins.volume_envelope.size()));
    put8(o, 0);
    put8(o, ins.sustain < 0 ? 0 : uint32_t(ins.sustain));
    put8(o, 0);
    put8(o, 0);
    put8(o, 0);
    put8(o, 0);
    put8(o, 0);
    uint8_t type = ins.volume_envelope.empty() ? 0 : 1;
    if (ins.sustain >= 0) type |= 2;
    put8(o, type);
    put8(o, 0);
    put8(o, 0);
    put8(o, 0);
    put8(o, 0);
    put8(o, 0);
    put16(o, ins.fadeout);
    while (o.size() < start + 263) put8(o, 0);
    for (const Sample& s : ins.samples) {
      uint32_t w = s.sixteen ? 2 : 1;
      put32(o, uint32_t(s.data.size()) * w);
      put32(o, s.loop_start * w);
      put32(o, s.loop_length * w);
      put8(o, s.volume);
      put8(o, uint8_t(s.finetune));
      put8(o, uint32_t(s.loop) | (s.sixteen ? 0x10 : 0));
      put8(o, s.panning);
      put8(o, uint8_t(s.relative_note));
      put8(o, 0);
      put_text(o, "sample", 22);
    }
    for (const Sample& s : ins.samples) {
      int32_t prev = 0;
      for (int16_t v : s.data) {
        if (s.sixteen) {
          put16(o, uint16_t(int32_t(v) - prev));
          prev = v;
        } else {
          int32_t b = v;
          put8(o, uint8_t(b - prev));
          prev = b;
        }
      }
    }
  }
  return o;
}

bool write_file(const Module& m, const std::string& path) {
  std::vector<uint8_t> bytes = write(m);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

namespace {

// Deterministic noise for the drum samples.
uint32_t lcg(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

Sample tone(int kind, bool sixteen, int loop, uint32_t length, uint32_t period) {
  Sample s;
  s.sixteen = sixteen;
  s.loop = loop;
  double amp = sixteen ? 20000.0 : 100.0;
  uint32_t seed = 12345u + uint32_t(kind);
  for (uint32_t i = 0; i < length; ++i) {
    double ph = double(i % period) / period;
    double v = 0;
    switch (kind) {
      case 0: v = 2.0 * ph - 1.0; break;                            // saw
      case 1: v = ph < 0.5 ? 0.8 : -0.8; break;                     // square
      case 2: v = std::sin(2.0 * 3.14159265358979 * ph); break;     // sine
      case 3: v = (double(lcg(seed) & 0xFFFF) / 32768.0 - 1.0) *    // noise burst
                  std::exp(-double(i) / (length / 5.0));
        break;
      default: v = 4.0 * std::fabs(ph - 0.5) - 1.0; break;          // triangle
    }
    s.data.push_back(static_cast<int16_t>(std::lrint(v * amp)));
  }
  if (loop != 0) {
    s.loop_start = period * 4 < length ? period * 4 : 0;
    s.loop_length = (length - s.loop_start) / period * period;
  }
  return s;
}

}  // namespace

Module busy_module(int channels, int seconds) {
  Module m;
  m.channels = channels;
  m.speed = 6;
  m.bpm = 125;
  // Instruments: looped 16-bit saw, looped 8-bit square, ping-pong 16-bit sine,
  // one-shot 8-bit noise drum, looped 8-bit triangle with an envelope.
  Instrument saw, square, sine, drum, tri;
  saw.samples.push_back(tone(0, true, 1, 4096, 64));
  square.samples.push_back(tone(1, false, 1, 2048, 32));
  sine.samples.push_back(tone(2, true, 2, 3000, 100));
  drum.samples.push_back(tone(3, false, 0, 6000, 1));
  tri.samples.push_back(tone(4, false, 1, 1600, 50));
  tri.volume_envelope = {{0, 64}, {8, 40}, {40, 20}, {80, 0}};
  tri.sustain = 1;
  tri.fadeout = 0x200;
  m.instruments = {saw, square, sine, drum, tri};

  const double row_seconds = 2.5 / m.bpm * m.speed;
  int rows_total = int(seconds / row_seconds);
  int pattern_count = (rows_total + 63) / 64;
  if (pattern_count < 1) pattern_count = 1;
  static const uint8_t SCALE[] = {0, 2, 4, 5, 7, 9, 11, 12};
  static const uint8_t EFFECTS[][2] = {
      {0x04, 0x46}, {0x0A, 0x02}, {0x00, 0x47}, {0x01, 0x04}, {0x02, 0x04}, {0x03, 0x10}, {0x00, 0x00}};
  uint32_t seed = 99;
  for (int p = 0; p < pattern_count; ++p) {
    Pattern pat = empty_pattern(64, channels);
    for (int c = 0; c < channels; ++c) {
      int every = 2 + c % 4;
      for (int r = 0; r < 64; ++r) {
        Cell& x = pat.at(r, c, channels);
        if ((r + c) % every == 0) {
          int octave = 3 + c % 3;
          x.note = uint8_t(1 + octave * 12 + SCALE[(lcg(seed) >> 4) % 8] + (p % 4));
          x.instrument = uint8_t(1 + (c + r / 16) % 5);
          x.volume = uint8_t(0x10 + 24 + (lcg(seed) >> 5) % 40);
        }
        const uint8_t* e = EFFECTS[(c + r) % 7];
        x.effect = e[0];
        x.param = e[1];
      }
    }
    m.patterns.push_back(pat);
    m.orders.push_back(uint8_t(p));
  }
  return m;
}

}  // namespace testmod
