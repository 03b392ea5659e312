// The platform interface: everything the core needs of the machine it runs
// on. The core includes this header and nothing of an implementation; host/
// (the emulated PC), dos/ (the real one) or a test's fake implements it. Each group names the hardware or DOS service it
// stands in for.
#pragma once
#include <cstddef>
#include <cstdint>

// --- DOS console (function 09h): raw bytes to standard output.
void platform_console_write(const char* text, size_t length);

// --- DOS file functions. Handles are small integers below 65,536.
// Results: a handle >= 0, or -1 on failure.
int32_t platform_file_open(const char* name, uint8_t access);      // 3Dh, access 0/1/2
int32_t platform_file_create(const char* name, bool truncate);     // 5Bh, or 3Ch if truncate
bool platform_file_close(uint16_t handle);                         // 3Eh
bool platform_file_read(uint16_t handle, void* buffer, uint32_t count);         // 3Fh
bool platform_file_write(uint16_t handle, const void* buffer, uint32_t count);  // 40h
// 42h: method 0 from start, 1 from current, 2 from end; new position in *position.
bool platform_file_seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t* position);

// --- Environment block of the program (for ULTRASND); null if unset.
const char* platform_getenv(const char* name);
// The whole DOS environment block ("NAME=value" strings, each ended by a zero
// byte, the block by an empty string) where a real sound card stands behind
// the ports: its driver's variable is looked up there, and without it there
// is no card. Null where the card is emulated (always present, by default at
// its usual place): then platform_getenv alone.
const char* platform_environment_block();

// --- Linear memory: the emulated first MiB (the low arena, BIOS data area,
// video BIOS ROM) and the adapter's linear frame buffer.
// Returns null for an unmapped linear address.
uint8_t* platform_linear_ptr(uint32_t linear);
// Linear address of a pointer into mapped memory, or 0xFFFFFFFF.
uint32_t platform_linear_address(const void* p);

// --- VBE protected-mode interface: calls the entry found in the copied
// protected-mode table (Set Display Start: BL, CX, DX).
void platform_vbe_pm_call(const void* entry, uint16_t bx, uint16_t cx, uint16_t dx);

// --- 8254 timer channel 0.
void timer_set_count(uint16_t count);     // 0 means 65536; restarts the period
void timer_restore_default();
uint16_t timer_read_count();              // remaining count of the current period
// A poll of the counter has nothing to do for about `clocks` input clocks,
// and surely for the first `surely` of them: the host may
// sleep through most of them (the machine itself would go on polling); a
// virtual clock passes over the sure part at once, raising every interrupt
// due meanwhile at its own time, as the polls would have.
void timer_idle(uint32_t clocks, uint32_t surely);
void timer_install_handler(void (*handler)());
void timer_remove_handler();
// Timer input clocks in one display refresh, measured from the shown display.
uint16_t measure_refresh_period();

// --- I/O ports: keyboard data port 0x60, interrupt controller command ports,
// the sound card's ports.
uint8_t port_in8(uint16_t port);
void port_out8(uint16_t port, uint8_t value);
uint16_t port_in16(uint16_t port);
void port_out16(uint16_t port, uint16_t value);

// --- Processor features: whether the core's pixel loops take their MMX paths
// (*_mmx.cpp) instead of the build's own ones. The DOS program answers from
// CPUID; the host build says no unless a test asks.
bool platform_cpu_has_mmx();

// --- Processor interrupt flag (cli / sti and pushf / popf). On this host it
// locks the device models against the threads that raise their interrupts.
uint32_t interrupts_disable();            // returns the previous state
void interrupts_restore(uint32_t state);
void interrupts_enable();                 // sti; inside a handler it changes nothing
