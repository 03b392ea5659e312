// The DOS implementation of platform/platform.h: what its files share, and
// what it needs of the extender beyond extender/extender.h.
//
// Invariants:
//  - program addresses are linear addresses less extender_linear_base()
//    (the flat data segment's base), modulo 2^32; a linear address below
//    1 MiB is reachable by DOS and the BIOS;
//  - DOS and the BIOS see program memory only through the transfer buffer,
//    one block of low memory taken at start and kept to the end;
//  - in the deterministic mode the timer, the sound card's ports and its
//    interrupt line belong to emulated devices (dos/platform/
//    deterministic.cpp); everything else is the real machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extender/extender.h"

// --- provided by the extender (dos/extender) ---------------------------------
// Linear address of program address 0.
uint32_t extender_linear_base();
// Linear address of the program segment prefix.
uint32_t extender_psp_linear();
// The handler irq_hook put on a line (null if none): the deterministic mode
// runs it for the emulated card's interrupt.
IrqHandler extender_irq_handler(uint8_t line);

// --- called by the extender --------------------------------------------------
// The 32-bit program's entry from pm_entry: runs the C++ start-up (static
// constructors), reads the command line, then demo_main. Does not return.
extern "C" [[noreturn]] void dos_main();
// First thing in extender_exit, still in protected mode: the deterministic
// mode's file is written here.
extern "C" void dos_platform_exit();

// --- the transfer buffer -----------------------------------------------------
constexpr uint32_t DOS_TRANSFER_BYTES = 16384;
// Takes the buffer from the low heap (once). False if there is no room.
bool dos_transfer_init();
uint8_t* dos_transfer_buffer();
// Real-mode segment and offset of a pointer into low memory.
uint16_t dos_segment_of(const void* p);
uint16_t dos_offset_of(const void* p);

// --- processor ports, bypassing the emulated devices -------------------------
inline uint8_t dos_in8(uint16_t port) {
  uint8_t v;
  __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void dos_out8(uint16_t port, uint8_t v) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline uint16_t dos_in16(uint16_t port) {
  uint16_t v;
  __asm__ volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void dos_out16(uint16_t port, uint16_t v) { __asm__ volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }

// --- the deterministic mode ---------------------------------------------------
// True once dos_deterministic_start has run: the timer is virtual, one frame
// per present; the sound card is the emulated one.
bool dos_deterministic();
// An emulated device's claim on a port: true (and *value) if it answers.
bool dos_device_in(uint16_t port, uint32_t* value, bool wide);
bool dos_device_out(uint16_t port, uint32_t value, bool wide);
// Called by the Set Display Start call once the page starting `start_bytes`
// into video memory shows.
void dos_deterministic_present(uint32_t start_bytes);
