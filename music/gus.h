// Output stage for the GF1 wavetable card: finds the card, resets it and
// sizes its memory, copies samples into card memory for the loader, and
// drives the player from the card's timer 2 interrupt, writing each voice's
// values one tick after the tick that computed them.
//
// Everything reaches the card through port reads and writes at its base; the
// handler is hooked with irq_hook. Only the handler touches the card between
// gus_start_timer and gus_stop_timer.
#pragma once
#include <cstdint>

// When the environment has no ULTRASND at all, the card is taken to be here
// (a missing variable is accepted silently; a malformed one is not).
constexpr uint16_t GUS_DEFAULT_PORT = 0x220;
constexpr uint8_t GUS_DEFAULT_IRQ = 11;

// Mixing rate (Hz) by active voices 14 .. 32 (index voices - 14).
extern const uint32_t MIX_RATE[19];
// round(8363 * 2^((i - 48) / 12)) Hz: the note frequency of key index i (0 .. 118).
extern const uint32_t NOTE_FREQUENCY[119];
// round(1024 * 2^(k / 1536)): the frequency factor of k * 2/256 semitone (k 0 .. 127).
extern const uint16_t FINE_FACTOR[128];
// Card volume register for final volume v (0 .. 64), amplitude proportional to v / 64.
extern const uint16_t GUS_VOLUME[65];
// Card volume register for final volume `volume` + fraction / 65,536: the
// register's own steps (an 8-bit mantissa an octave), GUS_VOLUME[volume]
// where the fraction is 0; under 1/256 the card's silent floor.
uint16_t gus_volume_register(uint8_t volume, uint16_t fraction);
// Interrupt latch value for each interrupt number (0: the card cannot use it).
extern const uint8_t IRQ_LATCH[16];

struct GusState {
  uint16_t base;           // 0x210 .. 0x270
  uint8_t irq;             // 0 .. 15
  uint8_t voices;          // voices the handler serves, at most 32
  uint32_t mix_rate;       // Hz, from MIX_RATE by the active voice count
  uint32_t memory_size;    // bytes: 0, 0x40000, 0x80000, 0xC0000 or 0x100000
  uint8_t second_eoi;      // the interrupt number is 8 or above
};
const GusState& gus_state();

// Looks up ULTRASND in the program's environment and parses it (below).
// With a real card (platform_environment_block) the whole DOS environment is
// scanned and a missing variable fails; with the emulated card a missing
// variable means the default port and interrupt, taken silently.
bool gus_read_environment();
// Parses a DOS environment block (strings "NAME=value" each ended by a zero
// byte, the block ended by an empty string) for the first usable ULTRASND
// string: port 2x0, two DMA channels the card can select (1, 3, 5, 6, 7),
// an interrupt it can latch (2, 3, 5, 7, 11, 12, 15) and a comma. Prints
// "Found ULTRASND variable. ..." or "Correct ULTRASND variable not found."
// and succeeds or fails accordingly.
bool gus_scan_environment(const char* block);

// The loader's card hooks.
void gus_init(uint32_t channel_count);
bool gus_upload(uint32_t card_address, const uint8_t* bytes, uint32_t count);

void gus_start_timer();
void gus_stop_timer();
void gus_silence_all();
void gus_timer_interrupt();

// Timer 2 count register value for a tempo: 256 - floor(floor(15625 / bpm) / 2)
// (tempos below 32 count as 32).
uint8_t gus_timer_count(uint8_t bpm);
// Frequency control value for a linear pitch at a mixing rate.
uint16_t gus_frequency(int32_t pitch, uint32_t mix_rate);
// The same for an Amiga period (XM_PERIOD_HZ / period Hz, clamped to the
// period limits): 2 * floor((XM_AMIGA_CONSTANT + d / 2) / d), d = floor(period * rate / 16).
uint16_t gus_frequency_period(int32_t period, uint32_t mix_rate);
