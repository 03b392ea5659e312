// The GF1 wavetable card's register map: its ports (offsets from the card's
// base), the registers reached through the register select port, and the bits
// of each that this system uses. The output stage (music/gus.cpp) drives a
// card through these names and the card model (host/pc/gf1_card.cpp) answers
// to them, so both always speak of the same hardware.
//
// Access: write a register number to GF1_PORT_REGISTER_SELECT, then a 16-bit
// value through GF1_PORT_DATA_LOW or an 8-bit one through GF1_PORT_DATA_HIGH;
// voice registers act on the voice chosen at GF1_PORT_VOICE_SELECT. A
// register number with GF1_REGISTER_READ set reads the register back.
#pragma once
#include <cstdint>

// --- ports, from the base (0x210 .. 0x270). The card answers at base + 0x000
// .. 0x00F and base + 0x100 .. 0x10F.
constexpr uint16_t GF1_PORT_MIX_CONTROL = 0x000;       // GF1_MIX_* bits
constexpr uint16_t GF1_PORT_IRQ_STATUS = 0x006;        // GF1_STATUS_* bits
constexpr uint16_t GF1_PORT_TIMER_CONTROL = 0x008;     // selects a timer register (GF1_TIMER_INDEX_*)
constexpr uint16_t GF1_PORT_TIMER_DATA = 0x009;        // writes it (GF1_TIMER_* bits)
constexpr uint16_t GF1_PORT_IRQ_DMA_LATCH = 0x00B;     // GF1_MIX_SELECT_IRQ_LATCH says which
constexpr uint16_t GF1_PORT_REGISTER_CONTROL = 0x00F;
constexpr uint16_t GF1_PORT_MIDI_CONTROL = 0x100;
constexpr uint16_t GF1_PORT_VOICE_SELECT = 0x102;
constexpr uint16_t GF1_PORT_REGISTER_SELECT = 0x103;
constexpr uint16_t GF1_PORT_DATA_LOW = 0x104;          // 16-bit register values
constexpr uint16_t GF1_PORT_DATA_HIGH = 0x105;         // 8-bit register values
constexpr uint16_t GF1_PORT_DRAM = 0x107;              // card memory at GF1_REG_DRAM_*
constexpr uint16_t GF1_PORTS_LOW_LAST = 0x00F;
constexpr uint16_t GF1_PORTS_HIGH_FIRST = 0x100;
constexpr uint16_t GF1_PORTS_HIGH_LAST = 0x10F;

// --- registers. The voice registers come first; the address pairs (high
// register, then low at high + 1) hold a card address A as A * 512: bits
// 16-28 of the product in the high register, bits 0-15 in the low one.
constexpr uint8_t GF1_REG_VOICE_CONTROL = 0x00;   // GF1_VC_* bits
constexpr uint8_t GF1_REG_FREQUENCY = 0x01;       // position step, 1/1024 sample an output sample
constexpr uint8_t GF1_REG_LOOP_START_HI = 0x02;
constexpr uint8_t GF1_REG_LOOP_START_LO = 0x03;
constexpr uint8_t GF1_REG_LOOP_END_HI = 0x04;
constexpr uint8_t GF1_REG_LOOP_END_LO = 0x05;
constexpr uint8_t GF1_REG_RAMP_RATE = 0x06;
constexpr uint8_t GF1_REG_RAMP_START = 0x07;
constexpr uint8_t GF1_REG_RAMP_END = 0x08;
constexpr uint8_t GF1_REG_VOLUME = 0x09;          // 12-bit logarithmic volume in bits 4-15
constexpr uint8_t GF1_REG_ADDRESS_HI = 0x0A;      // current position
constexpr uint8_t GF1_REG_ADDRESS_LO = 0x0B;
constexpr uint8_t GF1_REG_PAN = 0x0C;             // 0 left .. 15 right
constexpr uint8_t GF1_REG_RAMP_CONTROL = 0x0D;    // GF1_VC_STOPPED | GF1_VC_STOP: no ramp
constexpr uint8_t GF1_REG_ACTIVE_VOICES = 0x0E;   // GF1_ACTIVE_VOICES_BITS | (voices - 1)
constexpr uint8_t GF1_REG_DMA_CONTROL = 0x41;
constexpr uint8_t GF1_REG_DRAM_LOW = 0x43;        // 16 bits: card memory address bits 0-15
constexpr uint8_t GF1_REG_DRAM_HIGH = 0x44;       // card memory address bits 16-19
constexpr uint8_t GF1_REG_TIMER_CONTROL = 0x45;   // GF1_TIMER*_IRQ bits
constexpr uint8_t GF1_REG_TIMER1_COUNT = 0x46;
constexpr uint8_t GF1_REG_TIMER2_COUNT = 0x47;    // 256 - units of the period
constexpr uint8_t GF1_REG_SAMPLING_CONTROL = 0x49;
constexpr uint8_t GF1_REG_RESET = 0x4C;           // GF1_RESET_* bits
constexpr uint8_t GF1_REG_IRQ_SOURCE = 0x8F;      // read only
constexpr uint8_t GF1_REGISTER_READ = 0x80;       // added to a register number: read it

// Voice control (also the mode of a sample: its 16-bit, loop and ping-pong
// bits start a voice the way it is to play).
constexpr uint8_t GF1_VC_STOPPED = 0x01;   // the voice is not running
constexpr uint8_t GF1_VC_STOP = 0x02;      // stop it
constexpr uint8_t GF1_VC_16BIT = 0x04;     // 16-bit data, addresses in the 16-bit form
constexpr uint8_t GF1_VC_LOOP = 0x08;
constexpr uint8_t GF1_VC_PINGPONG = 0x10;  // with GF1_VC_LOOP: turn round at the ends
constexpr uint8_t GF1_VC_BACKWARD = 0x40;  // moving towards the loop start
constexpr uint8_t GF1_VC_HALT = GF1_VC_STOPPED | GF1_VC_STOP;

// Reset register.
constexpr uint8_t GF1_RESET_RUN = 0x01;  // 0: master reset, every voice and timer stops
constexpr uint8_t GF1_RESET_DAC = 0x02;  // output on
constexpr uint8_t GF1_RESET_IRQ = 0x04;  // the card may raise its interrupt

// Timer control register: which timers' ends raise the interrupt. Clearing a
// bit acknowledges that timer's pending interrupt.
constexpr uint8_t GF1_TIMER1_IRQ = 0x04;
constexpr uint8_t GF1_TIMER2_IRQ = 0x08;

// The timer control and data ports: the data port's register GF1_TIMER_INDEX_START
// starts and stops the timers.
constexpr uint8_t GF1_TIMER_INDEX_START = 0x04;
constexpr uint8_t GF1_TIMER1_START = 0x01;
constexpr uint8_t GF1_TIMER2_START = 0x02;
constexpr uint8_t GF1_TIMER_CLEAR_IRQ = 0x80;  // clears both timers' pending interrupts
// Timer periods count in these units of microseconds.
constexpr uint32_t GF1_TIMER1_UNIT_US = 80;
constexpr uint32_t GF1_TIMER2_UNIT_US = 320;

// Interrupt status port: pending interrupts.
constexpr uint8_t GF1_STATUS_TIMER1 = 0x04;
constexpr uint8_t GF1_STATUS_TIMER2 = 0x08;

// Mix control port.
constexpr uint8_t GF1_MIX_LINE_IN_OFF = 0x01;
constexpr uint8_t GF1_MIX_LINE_OUT_OFF = 0x02;   // no sound leaves the card
constexpr uint8_t GF1_MIX_LATCHES_ON = 0x08;     // the interrupt and DMA latches take effect
constexpr uint8_t GF1_MIX_SELECT_IRQ_LATCH = 0x40;  // the latch port writes the interrupt latch, else the DMA latch

// Register control port: 5 before clearing the latches, 0 after (boards that
// have the register; the model keeps the value only).
constexpr uint8_t GF1_REGISTER_CONTROL_LATCHES = 0x05;
// MIDI control port: reset, then normal.
constexpr uint8_t GF1_MIDI_RESET = 0x03;

// Interrupt latch: bits 0-2 select the card's interrupt line (by
// GF1_LATCH_LINE), GF1_LATCH_COMBINE puts the MIDI interrupt on the same line.
constexpr uint8_t GF1_LATCH_LINE[8] = {0, 2, 5, 3, 7, 11, 12, 15};
constexpr uint8_t GF1_LATCH_LINE_BITS = 0x07;
constexpr uint8_t GF1_LATCH_COMBINE = 0x40;

// Voices: the active voice count (14 .. 32) sets the mixing rate, the voice
// clock shared among them.
constexpr uint32_t GF1_VOICES = 32;
constexpr uint32_t GF1_MIN_ACTIVE_VOICES = 14;
constexpr uint8_t GF1_ACTIVE_VOICES_BITS = 0xC0;
constexpr uint32_t GF1_VOICE_CLOCK_HZ = 617400;
constexpr uint32_t gf1_mix_rate(uint32_t active_voices) {
  return GF1_VOICE_CLOCK_HZ / (active_voices < GF1_MIN_ACTIVE_VOICES ? GF1_MIN_ACTIVE_VOICES : active_voices);
}

// Card memory: up to four banks of 256 KiB. 16-bit data is addressed by
// sample within its bank: the 16-bit form of byte address A keeps the bank
// bits and halves the rest; sample index i of that form is byte
// gf1_16bit_byte(i).
constexpr uint32_t GF1_BANK_BYTES = 0x40000;
constexpr uint32_t GF1_BANK_BITS = 0xC0000;
constexpr uint32_t GF1_MAX_MEMORY = 4 * GF1_BANK_BYTES;
constexpr uint32_t gf1_16bit_form(uint32_t byte_address) {
  return ((byte_address & (GF1_BANK_BYTES - 1)) >> 1) | (byte_address & ~(GF1_BANK_BYTES - 1));
}
constexpr uint32_t GF1_16BIT_SAMPLE_BITS = 0x1FFFF;
constexpr uint32_t gf1_16bit_byte(uint32_t sample) {
  return (sample & GF1_BANK_BITS) | ((sample & GF1_16BIT_SAMPLE_BITS) << 1);
}
constexpr uint32_t GF1_ADDRESS_SHIFT = 9;  // address registers hold A << 9
