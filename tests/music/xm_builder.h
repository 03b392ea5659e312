// XM modules for the player's tests, the fuzz seeds and the benchmark, in the
// common writer's description (tools/xm_writer.h), and ready-made ones.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/xm_writer.h"

using xm_file::ENV_LOOP;
using xm_file::ENV_ON;
using xm_file::ENV_SUSTAIN;
using XmCell = xmfile::Cell;
using XmPattern = xmfile::Pattern;
using XmSample = xmfile::Sample;
using XmEnvelope = xmfile::Envelope;
using XmInstrument = xmfile::Instrument;
using XmModule = xmfile::Module;

// Builds XM modules for tests as descriptions and turns them into file bytes with
// xmfile::serialise. simple_instrument gives a single-sample instrument, and busy_module fills a
// whole song from a fixed-seed generator. The generator's state is local to each busy_module call,
// so the same arguments always give the same module.
inline std::vector<uint8_t> build_xm(const XmModule& m) { return xmfile::serialise(m); }

// An instrument with one 8-bit sample on every key.
inline XmInstrument simple_instrument(uint32_t length = 64, uint8_t volume = 64,
                                      uint8_t panning = 128) {
  XmInstrument ins;
  XmSample s;
  // Sample values step by 7 modulo 256, shifted to -128..127; for example i = 19 gives 133 - 128 =
  // 5.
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
  // Four instruments; the odd ones (1 and 3) use 16-bit samples.
  for (int i = 0; i < 4; ++i) {
    XmInstrument ins;
    XmSample s;
    s.sixteen_bit = (i & 1) != 0;
    for (int k = 0; k < 256; ++k) {
      // Values stay within -100..99, and 16-bit ones are multiplied by 200, reaching
      // -20,000..19,800.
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
    // All four volume envelopes sustain on point 2 (20, 40); only instruments 2 and 3 also loop,
    // between points 2 and 3.
    ins.volume.type = static_cast<uint8_t>(ENV_ON | ENV_SUSTAIN | (i >= 2 ? ENV_LOOP : 0));
    ins.volume.sustain = 2;
    ins.volume.loop_start = 2;
    ins.volume.loop_end = 3;
    ins.panning.points = {{0, 32}, {30, 0}, {60, 64}, {90, 32}};
    ins.panning.type = static_cast<uint8_t>(ENV_ON | ENV_LOOP);
    ins.panning.loop_start = 0;
    ins.panning.loop_end = 3;
    // Fadeouts double per instrument: 0x80, 0x100, 0x200, 0x400.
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
  // Linear congruential step that returns 15 bits, 0..32767.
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
        // Three rolls in four set a note from 25 to 72 with instrument 1..4; a roll of 4 modulo 16
        // writes note 97 (key off); every other cell has no note.
        if (roll % 4 != 0) {
          cell.note = static_cast<uint8_t>(25 + (roll / 4) % 48);
          cell.instrument = static_cast<uint8_t>(1 + (c + r) % 4);
        } else if (roll % 16 == 4) {
          cell.note = 97;
        }
        // Entries advance by 5 per channel, so neighbouring channels differ: row 0, channel 1,
        // pattern 0 takes entry 5, {0x05, 0x01}.
        const uint8_t* e = EFFECTS[(r + c * 5 + p) % (sizeof EFFECTS / sizeof EFFECTS[0])];
        cell.effect = e[0];
        cell.parameter = e[1];
        // This second next() call per cell belongs to the fixed call order that keeps the rolls
        // deterministic.
        cell.volume = VOLUMES[next() % sizeof VOLUMES];
      }
    }
  }
  return m;
}
