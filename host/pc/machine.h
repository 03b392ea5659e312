// The emulated machine behind platform/platform.h: memory arenas, the time
// source, interrupt lines, I/O port devices. One instance per process.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

// Arena sizes, all in one place. The low arena is the emulated first MiB:
// its offsets are linear addresses. The low heap spans conventional memory
// above the first 64 KiB (BIOS data area and the stacks' place) up to the
// video memory window; the extended heap is a separate arena.
namespace arenas {
constexpr uint32_t LOW_ARENA_BYTES = 0x100000;
constexpr uint32_t LOW_HEAP_START = 0x10000;
constexpr uint32_t LOW_HEAP_END = 0x9F000;
constexpr uint32_t HIGH_HEAP_BYTES = 48u << 20;
// The show's data is fixed and never needs more than 4 MiB of extended heap;
// twice that keeps its address space small. The tools, which load any file,
// keep the larger heap.
constexpr uint32_t SHOW_HIGH_HEAP_BYTES = 8u << 20;
// Frame-sized buffers grow with the square of the render scale.
constexpr uint32_t show_high_heap_bytes(uint32_t render_scale) {
  return SHOW_HIGH_HEAP_BYTES * render_scale * render_scale;
}
constexpr uint32_t BIOS_DATA_AREA = 0x400;
constexpr uint32_t VIDEO_BIOS_ROM = 0xC0000;
}  // namespace arenas

// Allocates both arenas (an extended heap of `high_heap_bytes`) and sets up
// the heaps (idempotent: a second call starts over with empty heaps). Also
// resets the BIOS data area. False, with nothing set up, if the host cannot
// give the arenas.
bool machine_init(uint32_t high_heap_bytes = arenas::HIGH_HEAP_BYTES);
uint8_t* machine_low_arena();

// --- time: input clocks of the 1,193,182 Hz timer since machine start.
constexpr uint32_t PIT_HZ = 1193182;
enum class TimeSource { Real, Virtual };
void machine_set_time_source(TimeSource source);
TimeSource machine_time_source();
uint64_t machine_now_clocks();
// Virtual time only: sets the current time (never moves backwards).
void machine_set_virtual_clocks(uint64_t clocks);
// Changes the time source without a jump: the new one goes on from the
// current time. Virtual time stands still until it is set (a pause, or a
// seek that sets it frame by frame); real time runs from there.
void machine_continue_time_with(TimeSource source);

// --- interrupt lines: a device raises a line; the hooked handler runs if the
// line is unmasked. Callers hold the machine lock.
void machine_raise_irq(uint8_t line);
std::recursive_mutex& machine_lock();

// --- I/O port devices: a device claims a range of ports.
struct PortDevice {
  std::function<uint8_t(uint16_t)> in8;
  std::function<void(uint16_t, uint8_t)> out8;
  std::function<uint16_t(uint16_t)> in16;
  std::function<void(uint16_t, uint16_t)> out16;
};
void machine_map_ports(uint16_t first, uint16_t last, PortDevice device);
void machine_unmap_ports(uint16_t first, uint16_t last);

// --- a real card's DOS environment block for tests of the lookup that goes
// with it (platform_environment_block; null, the default, is the emulated
// card's way). The block must outlive its use.
void machine_set_environment_block(const char* block);

// --- the core's MMX paths instead of its SSE2 ones (platform_cpu_has_mmx),
// for tests that compare the two; off by default.
void machine_use_mmx(bool on);

// --- console capture for tests (null restores standard output).
void machine_capture_console(std::function<void(const char*, size_t)> sink);
// Where the console's own output goes: standard output unless set (the
// show sets standard error while an export is written to standard output).
void machine_set_console(std::FILE* stream);
void machine_console_write(const char* text, size_t length);

// --- PIT model (host/pc/pit.cpp): delivers due timer interrupts. Called by the
// timer reads and by pumps of the main loop.
void pit_poll();
// Refresh rate the display reports (Hz) for measure_refresh_period.
void pit_set_refresh_hz(double hz);
