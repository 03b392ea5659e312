// The emulated GF1 wavetable card. Software reaches it only through port
// reads and writes at its base (as the output stage does); the host pulls its
// stereo output with card_render, which also runs timer 2 and raises the
// card's interrupt at the exact output sample where a timer period ends.
//
// Invariants:
//  - every entry point takes the machine lock, so a render (and the interrupt
//    handler it runs) never overlaps port traffic from another thread;
//  - the card's clock is its output: one output sample lasts 1 / mixing rate,
//    and nothing happens between samples;
//  - positions are kept in 1/1024 sample units, the unit of the frequency
//    control register, so stepping accumulates no rounding;
//  - volume registers below 0x1000 (under -90 dB) are silence; such voices
//    still move through their samples.
#pragma once
#include <cstddef>
#include <cstdint>

#include "music/gf1_registers.h"

// Level of one voice at full volume, panned hard to one side, relative to
// full scale: a little headroom so that a handful of loud voices do not clip.
constexpr float CARD_OUTPUT_GAIN = 0.5f;
// Output samples over which a voice's gain moves to a new volume or pan, rises
// when it starts and fades when it stops (2.9 ms at 44.1 kHz): no step in
// the output, so no click.
constexpr uint32_t CARD_RAMP_SAMPLES = 128;

// Maps the card's ports at base (0x210 .. 0x270) with memory_bytes of card
// memory (0, or a multiple of 256 KiB up to 1 MiB). The card starts in its
// power-on state: reset, all voices stopped, memory cleared, no interrupt line.
// A second install replaces the first. False, with no card installed, when
// the card's memory cannot be had.
bool card_install(uint16_t base, uint32_t memory_bytes = GF1_MAX_MEMORY);
// Where to install the card: ULTRASND's port field when it names one (2x0),
// else the default, so that the output stage finds the card where it looks.
uint16_t card_port_from_environment();
void card_remove();
bool card_installed();

// Mixing rate of the current active voice count (44,100 Hz for 14 or fewer,
// 617,400 / voices above).
uint32_t card_mix_rate();

// Ramp length in output samples (CARD_RAMP_SAMPLES after install; 0 makes
// every change instant, for tests of the voice walk itself).
void card_set_ramp(uint32_t samples);

// Renders `frames` stereo frames (left, right interleaved, 1.0 = full scale)
// at the mixing rate. Voices and timer 2 advance; the timer's interrupt runs
// inside, under the machine lock, before the sample at which its period ends.
// A card without output enabled (reset, or line out off) renders silence but
// keeps time.
void card_render(float* out, size_t frames);

// Output samples rendered since install; inside an interrupt handler, the
// index of the sample about to be produced.
uint64_t card_sample_clock();

// Writes `count` bytes to card memory at `address` in one block (what a DMA
// transfer does); false where they do not fit the installed memory.
bool card_write_memory(uint32_t address, const uint8_t* bytes, uint32_t count);

// --- inspection, for tests ----------------------------------------------------
struct CardVoiceState {
  uint8_t control;        // voice control: GF1_VC_* bits
  uint16_t frequency;     // frequency control
  uint16_t volume;        // current volume register
  uint8_t pan;            // 0 left .. 15 right
  int64_t position;       // current position in 1/1024 sample units
  uint32_t loop_start;    // in 1/1024 sample units
  uint32_t loop_end;
};
CardVoiceState card_voice(int voice);
uint8_t card_interrupt_line();     // 0 when the latch selects none
uint8_t card_active_voices();      // 14 .. 32
// Direct view of card memory (GF1_MAX_MEMORY bytes), for tests.
const uint8_t* card_memory();
