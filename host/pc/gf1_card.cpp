// GF1 card model: ports, registers, card memory, the voice mixer and timer 2.
//
// The mixer works in segments: between two events (a timer period ending, a
// voice reaching its loop boundary) every running voice is a straight walk
// through card memory, mixed without per-sample tests. A voice reads signed
// 8- or 16-bit data at its position, interpolates linearly between the two
// neighbouring samples, and at the loop boundary stops, jumps back or turns.
//
// Volume ramps: like the driver software of the real card, which slid each
// voice's volume with the card's own ramp registers instead of jumping, the
// model never changes a voice's gain from one sample to the next by more than
// a small step. A new volume or pan is reached over CARD_RAMP_SAMPLES output
// samples; a voice that starts rises from silence over the same time; a voice
// that is stopped (or moved) while sounding leaves a tail: a copy that plays
// on from where it was and fades to silence, while the voice itself is free
// at once for its next note. The registers read back exactly what was
// written; only the sound is smoothed.
#include "host/pc/gf1_card.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/pc/gf1_mix.h"
#include "host/pc/machine.h"
#include "music/gus.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t US_PER_SECOND = 1000000;

// A register's number in its read form.
constexpr uint8_t read_of(uint8_t reg) { return static_cast<uint8_t>(GF1_REGISTER_READ | reg); }

// AdLib-style timer status at the timer control port.
constexpr uint8_t ADLIB_TIMER1 = 0x40, ADLIB_TIMER2 = 0x20, ADLIB_ANY = 0x80;

struct CardVoice {
  uint8_t control = GF1_VC_HALT;
  uint16_t frequency = 0;
  uint32_t loop_start = 0;  // register form: address * 512 (+ 9 fraction bits)
  uint32_t loop_end = 0;
  int64_t position = 0;     // 1/1024 sample units
  uint8_t ramp_rate = 0, ramp_start = 0, ramp_end = 0, ramp_control = GF1_VC_HALT;
  uint16_t volume = 0;
  uint8_t pan = 7;
  // The mixer's gains: those of the last output sample, where a ramp heads,
  // its change per sample and the samples it still runs.
  float gain_left = 0, gain_right = 0;
  float to_left = 0, to_right = 0;
  float step_left = 0, step_right = 0;
  uint32_t ramp_left = 0;
  bool tail = false;  // a stopped voice's fading copy: heads for silence
};

struct Card {
  uint16_t base = 0;
  uint32_t memory_bytes = 0;
  // GF1_MAX_MEMORY + padding, whatever is installed; zeroed by the system
  // page by page as it is touched (calloc), not all at install.
  std::unique_ptr<uint8_t[], void (*)(void*)> memory{nullptr, std::free};
  CardVoice voices[GF1_VOICES];
  CardVoice tails[GF1_VOICES];  // one fading tail per voice
  uint32_t ramp_samples = CARD_RAMP_SAMPLES;
  uint8_t mix_control = GF1_MIX_LINE_IN_OFF | GF1_MIX_LINE_OUT_OFF;
  uint8_t reset = 0;
  uint8_t register_select = 0;
  uint8_t voice_select = 0;
  uint8_t active_voices = GF1_MIN_ACTIVE_VOICES;
  uint32_t dram_address = 0;
  uint8_t irq_latch = 0;
  uint8_t dma_latch = 0;
  uint8_t register_control = 0;
  uint8_t dma_control = 0, sampling_control = 0;
  // Timers.
  uint8_t adlib_index = 0;
  uint8_t timer_control = 0;  // GF1_TIMER*_IRQ bits
  uint8_t timer1_count = 0, timer2_count = 0;
  bool timer1_running = false, timer2_running = false;
  uint8_t status = 0;          // pending interrupt bits
  uint64_t timer2_elapsed = 0;  // microseconds x mixing rate since the period began
  uint64_t timer2_period = 0;   // the same unit, latched at the period's start
  uint64_t sample_clock = 0;
  std::vector<float> left, right;  // planar mix of the current segment
};

Card* card = nullptr;
constexpr uint32_t MEMORY_PADDING = 16;  // interpolation reads one sample past the end

float volume_gain[4096];  // 12-bit logarithmic volume -> linear gain
float pan_left[16], pan_right[16];

void build_tables() {
  static bool built = false;
  if (built) return;
  built = true;
  // 4-bit exponent, 8-bit mantissa: 0xF00 is unity, each exponent step 6 dB.
  // The lowest octave (below -90 dB, under a 16-bit output's last bit) is
  // silence: the output stage's volume 0 lands there.
  for (uint32_t v = 0; v < 4096; ++v) {
    int e = int(v >> 8);
    uint32_t m = v & 0xFF;
    volume_gain[v] = e == 0 ? 0.0f : std::ldexp(float(256 + m) / 256.0f, e - 15);
  }
  // Constant power across sixteen positions, 0 hard left, 15 hard right.
  const double quarter = std::acos(0.0);
  for (int p = 0; p < 16; ++p) {
    pan_left[p] = float(std::cos(quarter * p / 15.0));
    pan_right[p] = float(std::sin(quarter * p / 15.0));
  }
  pan_left[15] = 0.0f;
}

uint64_t timer2_period_units(const Card& c) {
  uint32_t n = 256u - c.timer2_count;
  return uint64_t(n) * GF1_TIMER2_UNIT_US * gf1_mix_rate(c.active_voices);
}

bool is_16bit_register(uint8_t reg) {
  switch (reg) {
    case GF1_REG_FREQUENCY:
    case GF1_REG_LOOP_START_HI: case GF1_REG_LOOP_START_LO:
    case GF1_REG_LOOP_END_HI: case GF1_REG_LOOP_END_LO:
    case GF1_REG_VOLUME: case GF1_REG_ADDRESS_HI: case GF1_REG_ADDRESS_LO:
    case GF1_REG_DRAM_LOW:
      return true;
    default:
      return false;
  }
}

// Address register pairs: the high register holds bits 16-28 of address * 512,
// the low register bits 0-15.
uint32_t set_high(uint32_t reg, uint16_t v) { return (reg & 0xFFFF) | (uint32_t(v & 0x1FFF) << 16); }
uint32_t set_low(uint32_t reg, uint16_t v) { return (reg & 0x1FFF0000) | v; }

bool sounding(const CardVoice& v) {
  return !(v.control & GF1_VC_HALT) && (v.gain_left != 0.0f || v.gain_right != 0.0f);
}

// The voice stops or jumps while it sounds: a copy of it plays on and fades
// out, and the voice starts its next sound from silence.
void begin_tail(Card& c, int index) {
  CardVoice& v = c.voices[index];
  if (sounding(v) && c.ramp_samples > 0) {
    CardVoice& t = c.tails[index];
    t = v;
    t.tail = true;
    t.to_left = t.to_right = 0.0f;
    t.ramp_left = c.ramp_samples;
    t.step_left = -t.gain_left / float(c.ramp_samples);
    t.step_right = -t.gain_right / float(c.ramp_samples);
  }
  v.gain_left = v.gain_right = v.to_left = v.to_right = 0.0f;
  v.ramp_left = 0;
}

void write_register(uint8_t reg, uint16_t value) {
  Card& c = *card;
  const int index = c.voice_select & (GF1_VOICES - 1);
  CardVoice& v = c.voices[index];
  uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  switch (reg) {
    case GF1_REG_VOICE_CONTROL:
      if (byte & GF1_VC_HALT) begin_tail(c, index);
      v.control = byte & 0x7F;
      break;
    case GF1_REG_FREQUENCY: v.frequency = value; break;
    case GF1_REG_LOOP_START_HI: v.loop_start = set_high(v.loop_start, value); break;
    case GF1_REG_LOOP_START_LO: v.loop_start = set_low(v.loop_start, value); break;
    case GF1_REG_LOOP_END_HI: v.loop_end = set_high(v.loop_end, value); break;
    case GF1_REG_LOOP_END_LO: v.loop_end = set_low(v.loop_end, value); break;
    case GF1_REG_RAMP_RATE: v.ramp_rate = byte; break;
    case GF1_REG_RAMP_START: v.ramp_start = byte; break;
    case GF1_REG_RAMP_END: v.ramp_end = byte; break;
    case GF1_REG_VOLUME: v.volume = value; break;
    case GF1_REG_ADDRESS_HI: {
      begin_tail(c, index);
      uint32_t r = set_high(static_cast<uint32_t>(v.position >> 1), value);
      v.position = int64_t(r) << 1;
      break;
    }
    case GF1_REG_ADDRESS_LO: {
      begin_tail(c, index);
      uint32_t r = set_low(static_cast<uint32_t>(v.position >> 1), value);
      v.position = int64_t(r) << 1;
      break;
    }
    case GF1_REG_PAN: v.pan = byte & 0x0F; break;
    case GF1_REG_RAMP_CONTROL: v.ramp_control = byte & 0x7F; break;
    case GF1_REG_ACTIVE_VOICES: {
      uint8_t a = static_cast<uint8_t>((byte & (GF1_VOICES - 1)) + 1);
      if (a < GF1_MIN_ACTIVE_VOICES) a = GF1_MIN_ACTIVE_VOICES;
      if (a != c.active_voices) {
        // Keep the timer's progress when the sample clock changes speed.
        uint32_t old_rate = gf1_mix_rate(c.active_voices), new_rate = gf1_mix_rate(a);
        c.timer2_elapsed = c.timer2_elapsed / old_rate * new_rate;
        c.timer2_period = c.timer2_period / old_rate * new_rate;
        c.active_voices = a;
      }
      break;
    }
    case GF1_REG_DMA_CONTROL: c.dma_control = byte; break;
    case GF1_REG_DRAM_LOW: c.dram_address = (c.dram_address & 0xF0000) | value; break;
    case GF1_REG_DRAM_HIGH: c.dram_address = (c.dram_address & 0xFFFF) | (uint32_t(byte & 0x0F) << 16); break;
    case GF1_REG_TIMER_CONTROL:
      c.timer_control = byte;
      // Clearing an enable bit acknowledges that timer's interrupt.
      if (!(byte & GF1_TIMER1_IRQ)) c.status &= static_cast<uint8_t>(~GF1_STATUS_TIMER1);
      if (!(byte & GF1_TIMER2_IRQ)) c.status &= static_cast<uint8_t>(~GF1_STATUS_TIMER2);
      break;
    case GF1_REG_TIMER1_COUNT: c.timer1_count = byte; break;
    case GF1_REG_TIMER2_COUNT: c.timer2_count = byte; break;
    case GF1_REG_SAMPLING_CONTROL: c.sampling_control = byte; break;
    case GF1_REG_RESET:
      if (!(byte & GF1_RESET_RUN)) {
        // Master reset: every voice stops, timers and interrupts clear.
        for (CardVoice& cv : c.voices) {
          cv.control = GF1_VC_HALT;
          cv.gain_left = cv.gain_right = cv.to_left = cv.to_right = 0.0f;
          cv.ramp_left = 0;
        }
        for (CardVoice& t : c.tails) t.control = GF1_VC_HALT;
        c.status = 0;
        c.timer_control = 0;
        c.timer1_running = c.timer2_running = false;
      }
      c.reset = byte & (GF1_RESET_RUN | GF1_RESET_DAC | GF1_RESET_IRQ);
      break;
    default:
      break;
  }
}

uint16_t read_register(uint8_t reg) {
  Card& c = *card;
  const CardVoice& v = c.voices[c.voice_select & (GF1_VOICES - 1)];
  uint32_t pos = static_cast<uint32_t>(v.position >> 1);
  switch (reg) {
    case read_of(GF1_REG_VOICE_CONTROL): return v.control;
    case read_of(GF1_REG_FREQUENCY): return v.frequency;
    case read_of(GF1_REG_LOOP_START_HI): return static_cast<uint16_t>(v.loop_start >> 16);
    case read_of(GF1_REG_LOOP_START_LO): return static_cast<uint16_t>(v.loop_start & 0xFFFF);
    case read_of(GF1_REG_LOOP_END_HI): return static_cast<uint16_t>(v.loop_end >> 16);
    case read_of(GF1_REG_LOOP_END_LO): return static_cast<uint16_t>(v.loop_end & 0xFFFF);
    case read_of(GF1_REG_RAMP_RATE): return v.ramp_rate;
    case read_of(GF1_REG_RAMP_START): return v.ramp_start;
    case read_of(GF1_REG_RAMP_END): return v.ramp_end;
    case read_of(GF1_REG_VOLUME): return v.volume;
    case read_of(GF1_REG_ADDRESS_HI): return static_cast<uint16_t>(pos >> 16);
    case read_of(GF1_REG_ADDRESS_LO): return static_cast<uint16_t>(pos & 0xFFFF);
    case read_of(GF1_REG_PAN): return v.pan;
    case read_of(GF1_REG_RAMP_CONTROL): return v.ramp_control;
    case read_of(GF1_REG_ACTIVE_VOICES): return static_cast<uint16_t>(GF1_ACTIVE_VOICES_BITS | (c.active_voices - 1));
    case GF1_REG_IRQ_SOURCE: return 0xE0;  // no wavetable or ramp interrupt pending
    case GF1_REG_DMA_CONTROL: return c.dma_control;
    case GF1_REG_SAMPLING_CONTROL: return c.sampling_control;
    case GF1_REG_RESET: return c.reset;
    default: return 0;
  }
}

uint8_t memory_peek(uint32_t address) {
  if (address >= card->memory_bytes) return 0xFF;  // no memory there: the bus floats high
  return card->memory[address];
}

void memory_poke(uint32_t address, uint8_t value) {
  if (address < card->memory_bytes) card->memory[address] = value;
}

uint8_t port_read8(uint16_t port) {
  Card& c = *card;
  switch (port - c.base) {
    case GF1_PORT_IRQ_STATUS:
      return c.status;
    case GF1_PORT_TIMER_CONTROL: {
      uint8_t s = 0;
      if (c.status & GF1_STATUS_TIMER1) s |= ADLIB_TIMER1;
      if (c.status & GF1_STATUS_TIMER2) s |= ADLIB_TIMER2;
      if (s) s |= ADLIB_ANY;
      return s;
    }
    case GF1_PORT_VOICE_SELECT: return c.voice_select;
    case GF1_PORT_REGISTER_SELECT: return c.register_select;
    case GF1_PORT_DATA_LOW: return static_cast<uint8_t>(read_register(c.register_select) & 0xFF);
    case GF1_PORT_DATA_HIGH: {
      uint16_t r = read_register(c.register_select);
      return static_cast<uint8_t>(is_16bit_register(c.register_select & ~GF1_REGISTER_READ) ? r >> 8 : r);
    }
    case GF1_PORT_DRAM: return memory_peek(c.dram_address);
    default: return 0xFF;
  }
}

void port_write8(uint16_t port, uint8_t value) {
  Card& c = *card;
  switch (port - c.base) {
    case GF1_PORT_MIX_CONTROL: c.mix_control = value; break;
    case GF1_PORT_TIMER_CONTROL: c.adlib_index = value; break;
    case GF1_PORT_TIMER_DATA:
      if (c.adlib_index != GF1_TIMER_INDEX_START) break;
      if (value & GF1_TIMER_CLEAR_IRQ) {
        c.status &= static_cast<uint8_t>(~(GF1_STATUS_TIMER1 | GF1_STATUS_TIMER2));
        break;
      }
      c.timer1_running = (value & GF1_TIMER1_START) != 0;
      if ((value & GF1_TIMER2_START) && !c.timer2_running) {
        c.timer2_elapsed = 0;
        c.timer2_period = timer2_period_units(c);
      }
      c.timer2_running = (value & GF1_TIMER2_START) != 0;
      break;
    case GF1_PORT_IRQ_DMA_LATCH:
      if (c.mix_control & GF1_MIX_SELECT_IRQ_LATCH)
        c.irq_latch = value;
      else
        c.dma_latch = value;
      break;
    case GF1_PORT_REGISTER_CONTROL: c.register_control = value; break;
    case GF1_PORT_VOICE_SELECT: c.voice_select = value & (GF1_VOICES - 1); break;
    case GF1_PORT_REGISTER_SELECT: c.register_select = value; break;
    case GF1_PORT_DATA_LOW: {
      uint8_t reg = c.register_select;
      if (is_16bit_register(reg)) {
        uint16_t cur = read_register(read_of(reg));
        if (reg == GF1_REG_DRAM_LOW) cur = static_cast<uint16_t>(c.dram_address & 0xFFFF);
        write_register(reg, static_cast<uint16_t>((cur & 0xFF00) | value));
      }
      break;
    }
    case GF1_PORT_DATA_HIGH: {
      uint8_t reg = c.register_select;
      if (is_16bit_register(reg)) {
        uint16_t cur = read_register(read_of(reg));
        if (reg == GF1_REG_DRAM_LOW) cur = static_cast<uint16_t>(c.dram_address & 0xFFFF);
        write_register(reg, static_cast<uint16_t>((cur & 0x00FF) | (value << 8)));
      } else {
        write_register(reg, value);
      }
      break;
    }
    case GF1_PORT_DRAM: memory_poke(c.dram_address, value); break;
    default: break;
  }
}

uint16_t port_read16(uint16_t port) {
  Card& c = *card;
  if (port - c.base == GF1_PORT_DATA_LOW) return read_register(c.register_select);
  return static_cast<uint16_t>(port_read8(port) | (port_read8(static_cast<uint16_t>(port + 1)) << 8));
}

void port_write16(uint16_t port, uint16_t value) {
  Card& c = *card;
  if (port - c.base == GF1_PORT_DATA_LOW) {
    write_register(c.register_select, value);
    return;
  }
  port_write8(port, static_cast<uint8_t>(value & 0xFF));
  port_write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

// --- mixer -------------------------------------------------------------------

// Applies the loop boundary to a voice that has reached it. Returns false when
// the voice stopped.
bool at_boundary(CardVoice& v) {
  int64_t start = int64_t(v.loop_start) << 1, end = int64_t(v.loop_end) << 1;
  bool backward = (v.control & GF1_VC_BACKWARD) != 0;
  if (!(v.control & GF1_VC_LOOP)) {
    v.position = backward ? start : end;
    v.control |= GF1_VC_STOPPED;
    return false;
  }
  if (end <= start) {  // a loop of no length holds its first sample
    v.position = start;
    return true;
  }
  int64_t len = end - start;
  if (v.control & GF1_VC_PINGPONG) {
    // Reflect at the boundary; a step longer than the loop folds again.
    for (int guard = 0; guard < 64; ++guard) {
      if (!backward && v.position >= end) {
        v.position = 2 * end - v.position;
        backward = true;
      } else if (backward && v.position < start) {
        v.position = 2 * start - v.position;
        backward = false;
      } else {
        break;
      }
    }
    if (v.position < start || v.position > end) v.position = backward ? end : start;
    if (backward)
      v.control |= GF1_VC_BACKWARD;
    else
      v.control &= static_cast<uint8_t>(~GF1_VC_BACKWARD);
  } else if (!backward) {
    v.position = start + (v.position - end) % len;
  } else {
    v.position = end - (start - v.position) % len;
    if (v.position >= end) v.position = start;
  }
  return true;
}

// Samples a running voice produces before its next boundary (0: at it now).
size_t samples_to_boundary(const CardVoice& v, int64_t step) {
  if (step == 0) return SIZE_MAX;
  int64_t start = int64_t(v.loop_start) << 1, end = int64_t(v.loop_end) << 1;
  if (v.control & GF1_VC_BACKWARD) {
    if (v.position < start) return 0;
    return static_cast<size_t>((v.position - start) / step + 1);
  }
  if (v.position >= end) return 0;
  return static_cast<size_t>((end - v.position + step - 1) / step);
}

// The gains after n samples of a ramp (n no more than the ramp has left);
// its last sample lands exactly on the target.
void advance_ramp(CardVoice& v, size_t n) {
  v.ramp_left -= static_cast<uint32_t>(n);
  if (v.ramp_left == 0) {
    v.gain_left = v.to_left;
    v.gain_right = v.to_right;
  } else {
    v.gain_left += v.step_left * float(int32_t(n));
    v.gain_right += v.step_right * float(int32_t(n));
  }
}

// Points the voice's gains at its registers' volume and pan (a tail at
// silence); a new target starts a ramp from the gains now sounding.
void aim_gains(CardVoice& v, uint32_t ramp_samples) {
  float to_left = 0.0f, to_right = 0.0f;
  if (!v.tail) {
    const float scale = CARD_OUTPUT_GAIN / float(v.control & GF1_VC_16BIT ? 32768 : 128);
    const float g = volume_gain[v.volume >> 4] * scale;
    to_left = g * pan_left[v.pan & 15];
    to_right = g * pan_right[v.pan & 15];
  }
  if (to_left == v.to_left && to_right == v.to_right) return;
  v.to_left = to_left;
  v.to_right = to_right;
  if (ramp_samples == 0) {
    v.gain_left = to_left;
    v.gain_right = to_right;
    v.ramp_left = 0;
    return;
  }
  v.ramp_left = ramp_samples;
  v.step_left = (to_left - v.gain_left) / float(ramp_samples);
  v.step_right = (to_right - v.gain_right) / float(ramp_samples);
}

void silence(CardVoice& v) {
  v.gain_left = v.gain_right = v.to_left = v.to_right = 0.0f;
  v.ramp_left = 0;
}

void mix_voice(CardVoice& v, const uint8_t* mem, float* left, float* right, size_t frames, bool audible,
               uint32_t ramp_samples) {
  if (v.control & GF1_VC_HALT) return;
  aim_gains(v, ramp_samples);
  const int64_t forward = v.frequency;
  MixSpan span{mem, 0, 0, (v.control & GF1_VC_16BIT) != 0, 0.0f, 0.0f};
  size_t done = 0;
  while (done < frames) {
    if (v.control & GF1_VC_HALT) {
      silence(v);  // the sample has ended: nothing left to fade
      return;
    }
    if (v.tail && v.ramp_left == 0) {
      v.control |= GF1_VC_STOPPED;  // faded out
      silence(v);
      return;
    }
    size_t n = samples_to_boundary(v, forward);
    if (n == 0) {
      if (!at_boundary(v)) {
        silence(v);
        return;
      }
      // After a boundary the voice always plays on: a step longer than the
      // whole loop still sounds one sample per output sample.
      n = samples_to_boundary(v, forward);
      if (n == 0) n = 1;
    }
    if (n > frames - done) n = frames - done;
    const int64_t step = (v.control & GF1_VC_BACKWARD) ? -forward : forward;
    span.position = v.position;
    span.step = step;
    span.gain_left = v.gain_left;
    span.gain_right = v.gain_right;
    float step_left = 0.0f, step_right = 0.0f;
    const bool ramp = v.ramp_left > 0;
    if (ramp) {
      if (n > v.ramp_left) n = v.ramp_left;
      step_left = v.step_left;
      step_right = v.step_right;
      advance_ramp(v, n);
    }
    // Silent voices still move.
    if (audible && (span.gain_left != 0.0f || span.gain_right != 0.0f || step_left != 0.0f || step_right != 0.0f)) {
      if (ramp)
        gf1_mix_span_ramp(span, step_left, step_right, left + done, right + done, n);
      else
        gf1_mix_span(span, left + done, right + done, n);
    }
    v.position += step * int64_t(n);
    done += n;
  }
}

void raise_timer2() {
  Card& c = *card;
  if (!(c.timer_control & GF1_TIMER2_IRQ)) return;
  bool was_pending = (c.status & GF1_STATUS_TIMER2) != 0;
  c.status |= GF1_STATUS_TIMER2;
  if (was_pending || !(c.reset & GF1_RESET_IRQ)) return;
  uint8_t line = GF1_LATCH_LINE[c.irq_latch & GF1_LATCH_LINE_BITS];
  if (line != 0) machine_raise_irq(line);
}

}  // namespace

bool card_install(uint16_t base, uint32_t memory_bytes) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  build_tables();
  card_remove();
  // Zeroed by the system: pages the samples never reach cost nothing.
  decltype(Card::memory) memory{static_cast<uint8_t*>(std::calloc(GF1_MAX_MEMORY + MEMORY_PADDING, 1)), std::free};
  if (memory == nullptr) return false;
  card = new Card;
  card->base = base;
  card->memory_bytes = memory_bytes > GF1_MAX_MEMORY ? GF1_MAX_MEMORY : memory_bytes & ~(GF1_BANK_BYTES - 1);
  card->memory = std::move(memory);
  PortDevice d;
  d.in8 = port_read8;
  d.out8 = port_write8;
  d.in16 = port_read16;
  d.out16 = port_write16;
  machine_map_ports(base, static_cast<uint16_t>(base + GF1_PORTS_LOW_LAST), d);
  machine_map_ports(static_cast<uint16_t>(base + GF1_PORTS_HIGH_FIRST), static_cast<uint16_t>(base + GF1_PORTS_HIGH_LAST), d);
  return true;
}

void card_remove() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  if (card == nullptr) return;
  machine_unmap_ports(card->base, static_cast<uint16_t>(card->base + GF1_PORTS_LOW_LAST));
  machine_unmap_ports(static_cast<uint16_t>(card->base + GF1_PORTS_HIGH_FIRST),
                      static_cast<uint16_t>(card->base + GF1_PORTS_HIGH_LAST));
  delete card;
  card = nullptr;
}

uint16_t card_port_from_environment() {
  const char* v = platform_getenv("ULTRASND");
  if (v != nullptr && v[0] == '2' && v[1] >= '1' && v[1] <= '7' && v[2] == '0')
    return static_cast<uint16_t>(0x200 + (v[1] - '0') * 0x10);
  return GUS_DEFAULT_PORT;
}

bool card_installed() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  return card != nullptr;
}

uint32_t card_mix_rate() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  return card ? gf1_mix_rate(card->active_voices) : 44100u;
}

void card_render(float* out, size_t frames) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  std::memset(out, 0, frames * 2 * sizeof(float));
  if (card == nullptr) return;
  Card& c = *card;
  size_t done = 0;
  while (done < frames) {
    bool running = (c.reset & GF1_RESET_RUN) != 0;
    size_t n = frames - done;
    if (running && c.timer2_running) {
      if (c.timer2_elapsed >= c.timer2_period) {
        // The period ends at this sample: the next one starts now.
        c.timer2_elapsed -= c.timer2_period;
        c.timer2_period = timer2_period_units(c);
        raise_timer2();
        continue;  // the handler may have changed anything
      }
      uint64_t per_sample = US_PER_SECOND;
      uint64_t left = (c.timer2_period - c.timer2_elapsed + per_sample - 1) / per_sample;
      if (left < n) n = static_cast<size_t>(left);
    }
    if (running) {
      bool audible = (c.reset & GF1_RESET_DAC) && !(c.mix_control & GF1_MIX_LINE_OUT_OFF);
      if (c.left.size() < n) {
        c.left.resize(n);
        c.right.resize(n);
      }
      std::fill_n(c.left.begin(), n, 0.0f);
      std::fill_n(c.right.begin(), n, 0.0f);
      for (int i = 0; i < c.active_voices; ++i) {
        mix_voice(c.voices[i], c.memory.get(), c.left.data(), c.right.data(), n, audible, c.ramp_samples);
        mix_voice(c.tails[i], c.memory.get(), c.left.data(), c.right.data(), n, audible, c.ramp_samples);
      }
      float* seg = out + 2 * done;
      for (size_t i = 0; i < n; ++i) {
        seg[2 * i] = c.left[i];
        seg[2 * i + 1] = c.right[i];
      }
      if (c.timer2_running) c.timer2_elapsed += uint64_t(n) * US_PER_SECOND;
    }
    done += n;
    c.sample_clock += n;
  }
}

bool card_write_memory(uint32_t address, const uint8_t* bytes, uint32_t count) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  if (card == nullptr || uint64_t(address) + count > card->memory_bytes) return false;
  std::memcpy(card->memory.get() + address, bytes, count);
  return true;
}

void card_set_ramp(uint32_t samples) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  if (card) card->ramp_samples = samples;
}

uint64_t card_sample_clock() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  return card ? card->sample_clock : 0;
}

CardVoiceState card_voice(int voice) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  CardVoiceState s{};
  if (card == nullptr || voice < 0 || voice >= int(GF1_VOICES)) return s;
  const CardVoice& v = card->voices[voice];
  s.control = v.control;
  s.frequency = v.frequency;
  s.volume = v.volume;
  s.pan = v.pan;
  s.position = v.position;
  s.loop_start = v.loop_start << 1;
  s.loop_end = v.loop_end << 1;
  return s;
}

uint8_t card_interrupt_line() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  return card ? GF1_LATCH_LINE[card->irq_latch & GF1_LATCH_LINE_BITS] : 0;
}

uint8_t card_active_voices() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  return card ? card->active_voices : 0;
}

const uint8_t* card_memory() { return card ? card->memory.get() : nullptr; }
