/*
 * Builds small XM modules in memory and turns them into file bytes. write() copies a
 * testmod::Module field by field into an xmfile::Module and hands it to xmfile::serialise; on the
 * way it turns loop points from samples into bytes and turns envelope presence and sustain into
 * the type bits. write_file() stores those bytes on disk. busy_module() fills a module with five
 * instruments generated by tone() and with sequential 64-row patterns. Their notes, volumes and
 * effects come from a fixed-seed generator, so the same arguments always give the same module.
 */
#include "tools/xm_testmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/xm_writer.h"

namespace testmod {

Pattern empty_pattern(int rows, int channels) {
  Pattern p;
  p.rows = rows;
  // Every cell starts zeroed: no note, instrument, volume or effect.
  p.cells.assign(size_t(rows * channels), Cell{});
  return p;
}

std::vector<uint8_t> write(const Module& m) {
  xmfile::Module f;
  f.name = m.title;
  f.tracker = "testmod";
  f.channels = uint16_t(m.channels);
  // The song length is the full order count, but at most 256 orders fit the fixed order table.
  f.song_length = uint16_t(m.orders.size());
  f.restart = uint16_t(m.restart);
  f.flags = m.linear ? 1 : 0;
  f.speed = uint16_t(m.speed);
  f.bpm = uint16_t(m.bpm);
  std::copy_n(m.orders.begin(), std::min<size_t>(m.orders.size(), 256), f.order);
  for (const Pattern& p : m.patterns) {
    xmfile::Pattern& fp = f.patterns.emplace_back();
    fp.rows = uint16_t(p.rows);
    // Cells are copied in row-major order; an empty cell vector stays empty, and the writer stores
    // such a pattern with no data.
    for (const Cell& c : p.cells) fp.cells.push_back({c.note, c.instrument, c.volume, c.effect, c.param});
  }
  for (const Instrument& ins : m.instruments) {
    xmfile::Instrument& fi = f.instruments.emplace_back();
    fi.name = ins.name;
    // Each key holds an index into this instrument's samples; the default all-zero map sends every
    // key to the first sample.
    std::copy_n(ins.keymap, 96, fi.key_map);
    for (const auto& point : ins.volume_envelope) fi.volume.points.push_back(point);
    // The envelope counts as on only when it has points, and sustain only for a non-negative
    // index; a negative index is stored as 0 with the sustain bit clear.
    fi.volume.type = uint8_t((ins.volume_envelope.empty() ? 0 : xm_file::ENV_ON) |
                             (ins.sustain >= 0 ? xm_file::ENV_SUSTAIN : 0));
    fi.volume.sustain = ins.sustain < 0 ? 0 : uint8_t(ins.sustain);
    fi.fadeout = ins.fadeout;
    fi.vibrato_type = ins.vibrato_type;
    fi.vibrato_sweep = ins.vibrato_sweep;
    fi.vibrato_depth = ins.vibrato_depth;
    fi.vibrato_rate = ins.vibrato_rate;
    for (const Sample& s : ins.samples) {
      xmfile::Sample& fs = fi.samples.emplace_back();
      const uint32_t width = s.sixteen ? 2 : 1;
      // The int16 values widen to int32; for 8-bit samples the writer keeps only the low byte of
      // each value.
      fs.values.assign(s.data.begin(), s.data.end());
      fs.sixteen_bit = s.sixteen;
      // Loop points are counted in samples here but in bytes in the file, so 16-bit samples double
      // them: a loop start of 256 samples is stored as 512.
      fs.loop_start = s.loop_start * width;
      fs.loop_length = s.loop_length * width;
      fs.loop_type = uint8_t(s.loop);
      fs.volume = s.volume;
      fs.finetune = s.finetune;
      fs.panning = s.panning;
      fs.relative_note = s.relative_note;
      fs.name = "sample";
    }
  }
  return xmfile::serialise(f);
}

bool write_file(const Module& m, const std::string& path) {
  std::vector<uint8_t> bytes = write(m);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs before ok is tested, so the file is closed even after a short write; a failed
  // open, write or close each returns false.
  return std::fclose(f) == 0 && ok;
}

namespace {

// Deterministic noise for the drum samples.
uint32_t lcg(uint32_t& s) {
  // The 32-bit state wraps modulo 2^32; the low 8 bits are dropped, leaving 24.
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

Sample tone(int kind, bool sixteen, int loop, uint32_t length, uint32_t period) {
  Sample s;
  s.sixteen = sixteen;
  s.loop = loop;
  // Waveform values lie in -1..1, so peaks of 20000 for 16-bit and 100 for 8-bit stay inside the
  // stored width.
  double amp = sixteen ? 20000.0 : 100.0;
  // Each kind has its own fixed seed, so the noise comes out the same on every call.
  uint32_t seed = 12345u + uint32_t(kind);
  for (uint32_t i = 0; i < length; ++i) {
    // The phase runs 0..1 over each period; with period 1 it stays 0, which only the noise kind
    // uses.
    double ph = double(i % period) / period;
    double v = 0;
    switch (kind) {
      case 0: v = 2.0 * ph - 1.0; break;                            // saw
      case 1: v = ph < 0.5 ? 0.8 : -0.8; break;                     // square
      case 2: v = std::sin(2.0 * 3.14159265358979 * ph); break;     // sine
      // 16 bits of the generator are mapped to -1..1 and decay with a time constant of a fifth of
      // the length, ending near e^-5 of the start.
      case 3: v = (double(lcg(seed) & 0xFFFF) / 32768.0 - 1.0) *    // noise burst
                  std::exp(-double(i) / (length / 5.0));
        break;
      default: v = 4.0 * std::fabs(ph - 0.5) - 1.0; break;          // triangle
    }
    s.data.push_back(static_cast<int16_t>(std::lrint(v * amp)));
  }
  if (loop != 0) {
    // The loop starts after four periods if the sample is longer than that, else at 0, and spans
    // the whole periods left: length 4096 with period 64 gives start 256 and length 3840.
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

  // Each tick lasts 2.5 / bpm seconds, so a row of 6 ticks at 125 BPM lasts 0.12 s; 30 seconds
  // then give 250 rows and (250 + 63) / 64 = 4 patterns.
  const double row_seconds = 2.5 / m.bpm * m.speed;
  int rows_total = int(seconds / row_seconds);
  int pattern_count = (rows_total + 63) / 64;
  // At least one pattern is kept, even when seconds is shorter than one row.
  if (pattern_count < 1) pattern_count = 1;
  static const uint8_t SCALE[] = {0, 2, 4, 5, 7, 9, 11, 12};
  static const uint8_t EFFECTS[][2] = {
      {0x04, 0x46}, {0x0A, 0x02}, {0x00, 0x47}, {0x01, 0x04}, {0x02, 0x04}, {0x03, 0x10}, {0x00, 0x00}};
  uint32_t seed = 99;
  for (int p = 0; p < pattern_count; ++p) {
    Pattern pat = empty_pattern(64, channels);
    for (int c = 0; c < channels; ++c) {
      // Channel c plays every 2 + c % 4 rows, offset by c, so channel 1 sounds on rows 2, 5, 8 and
      // so on.
      int every = 2 + c % 4;
      for (int r = 0; r < 64; ++r) {
        Cell& x = pat.at(r, c, channels);
        if ((r + c) % every == 0) {
          int octave = 3 + c % 3;
          // Octaves 3 to 5 by channel, a scale step picked by the generator, raised p % 4
          // semitones per pattern; the highest note is 1 + 60 + 12 + 3 = 76, inside 1..96.
          x.note = uint8_t(1 + octave * 12 + SCALE[(lcg(seed) >> 4) % 8] + (p % 4));
          // The instrument differs per channel and moves to the next of the five every 16 rows.
          x.instrument = uint8_t(1 + (c + r / 16) % 5);
          // Volume bytes run from 0x28 to 0x4F, that is 24 to 63 above 0x10.
          x.volume = uint8_t(0x10 + 24 + (lcg(seed) >> 5) % 40);
        }
        // Every cell, note or not, gets an entry of the seven-entry table by (c + r) % 7, so the
        // all-zero entry leaves one diagonal in seven without effect bytes.
        const uint8_t* e = EFFECTS[(c + r) % 7];
        x.effect = e[0];
        x.param = e[1];
      }
    }
    m.patterns.push_back(pat);
    // The orders play each pattern once, in sequence.
    m.orders.push_back(uint8_t(p));
  }
  return m;
}

}  // namespace testmod
