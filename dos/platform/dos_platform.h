// The DOS implementation of platform/platform.h: what its files share, and
// what it needs of the extender beyond extender/extender.h.
//
// Invariants:
//  - program addresses are linear addresses less extender_linear_base(),
//    modulo 2^32 (dos/extender/dos_extender.h);
//  - DOS and the BIOS see program memory only through the transfer buffer,
//    one block of low memory taken at start and kept to the end;
//  - in the deterministic mode the timer, the sound card's ports and its
//    interrupt line belong to emulated devices (dos/platform/
//    deterministic.cpp); everything else is the real machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dos/extender/dos_extender.h"

// --- from the extender beyond dos/extender/dos_extender.h --------------------
// The handlers irq_hook set, by line (null where none): the deterministic
// mode runs the emulated card's one itself.
extern "C" IrqHandler irq_c_handler[16];

// --- the transfer buffer -----------------------------------------------------
constexpr uint32_t DOS_TRANSFER_BYTES = 16384;
// Takes the buffer from the low heap (once). False if there is no room.
bool dos_transfer_init();
uint8_t* dos_transfer_buffer();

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

// --- the real-time run's hooks (dos/platform/realtime.cpp, the show's) ----------
// Called at each present outside the deterministic mode; null: nothing.
extern void (*dos_realtime_present_hook)();
// Set when the test mode asks the show to leave: port 0x60 then reads Escape.
extern volatile bool dos_realtime_leave;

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
