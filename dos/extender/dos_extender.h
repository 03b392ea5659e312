// What the DOS build's extender offers beyond extender/extender.h: program
// and linear addresses, real-mode segment values, the PSP, the spare
// descriptors, and the entry the program provides.
//
// Invariants: program address 0 is linear address extender_linear_base();
// every linear address is reachable as a program address (the data segment
// spans 4 GiB and wraps), so low memory, the BIOS data area and a linear
// frame buffer are plain pointers.
#pragma once
#include <cstdint>

#include "extender/extender.h"

// The program's entry, called with interrupts enabled, both heaps ready and
// static constructors run. Returning ends the program through extender_exit.
extern "C" void dos_main();

uint32_t extender_linear_base();
inline void* linear_ptr(uint32_t linear) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(linear - extender_linear_base()));
}
inline uint32_t linear_of(const volatile void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) + extender_linear_base();
}
// Real-mode segment and offset of a pointer below 1 MiB (mem_alloc_low).
inline uint16_t real_segment(const volatile void* p) { return static_cast<uint16_t>(linear_of(p) >> 4); }
inline uint16_t real_offset(const volatile void* p) { return static_cast<uint16_t>(linear_of(p) & 15); }

uint32_t extender_psp_linear();       // the program segment prefix
bool extender_has_xms();              // extended memory came from an XMS driver
// How A20 came on: "XMS driver", "already on", "port 0x92", "keyboard
// controller" or "after waiting".
const char* extender_a20_way();

// Called once, first thing in extender_exit, however the program leaves (the
// end, or a processor exception: then with interrupts off): for what must not
// outlive the program beyond the vectors and masks, and for last words. Null
// sets none.
void extender_set_exit_hook(void (*hook)());

// Spare descriptors 0x30-0x68 (32-bit data, 4 GiB limit).
uint16_t selector_alloc();            // 0x68 first, 0x30 last; 0 and last_error 4 when none is left
void selector_free(uint16_t selector);
void selector_set_base(uint16_t selector, uint32_t linear);
