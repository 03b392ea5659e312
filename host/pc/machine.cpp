/*
 * Backs the platform interface with host state: arenas for the first MiB and for extended memory,
 * a clock in timer input clocks taken from steady_clock or a settable counter, and sixteen
 * interrupt lines and a list of port ranges that route to handlers. One recursive mutex guards
 * them, and interrupts_disable takes it, so another thread cannot raise a line while interrupts
 * are off.
 */
#include "host/pc/machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "extender/extender.h"
#include "host/pc/vbe.h"
#include "platform/platform.h"

namespace {

std::unique_ptr<uint8_t[]> low_arena;
std::unique_ptr<uint8_t[]> high_arena;
uint32_t high_arena_bytes = 0;

TimeSource time_source = TimeSource::Real;
uint64_t virtual_clocks = 0;
std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();

std::recursive_mutex lock;
thread_local int interrupt_depth = 0;

struct Line {
  IrqHandler handler = nullptr;
  bool masked = true;
};
Line lines[16];

struct PortRange {
  uint16_t first, last;
  PortDevice device;
};
std::vector<PortRange>& port_ranges() {
  static std::vector<PortRange> ranges;
  return ranges;
}

std::function<void(const char*, size_t)> console_sink;
std::FILE* console_stream = nullptr;  // null: standard output

// Linear search in mapping order: where ranges overlap, the earliest mapped one that covers the
// port wins.
const PortRange* find_port(uint16_t port) {
  for (const PortRange& r : port_ranges())
    if (port >= r.first && port <= r.last) return &r;
  return nullptr;
}

}  // namespace

bool machine_init(uint32_t high_heap_bytes) {
  // The low arena is allocated once and then kept; later calls only clear it.
  if (!low_arena) low_arena.reset(new (std::nothrow) uint8_t[arenas::LOW_ARENA_BYTES]);
  // A different extended heap size frees the old arena before the new one is allocated.
  if (high_arena && high_arena_bytes != high_heap_bytes) high_arena.reset();
  if (!high_arena) {
    high_arena.reset(new (std::nothrow) uint8_t[high_heap_bytes]);
    high_arena_bytes = high_arena ? high_heap_bytes : 0;
  }
  if (!low_arena || !high_arena) {
    extender_heaps_init(nullptr, 0, 0, nullptr, 0);  // nothing left pointing at a freed arena
    return false;
  }
  std::memset(low_arena.get(), 0, arenas::LOW_ARENA_BYTES);
  low_arena[0x449] = 3;  // BIOS data area: current video mode, 80 x 25 text
  extender_heaps_init(low_arena.get(), arenas::LOW_HEAP_START, arenas::LOW_HEAP_END,
                      high_arena.get(), high_heap_bytes);
  // Clearing the lines drops every hooked handler, so devices must hook again after a second init.
  for (Line& l : lines) l = Line{};
  lines[0].masked = false;  // the BIOS runs with the timer line enabled
  lines[1].masked = false;
  return true;
}

uint8_t* machine_low_arena() { return low_arena.get(); }

void machine_set_time_source(TimeSource source) {
  time_source = source;
  virtual_clocks = 0;
  real_start = std::chrono::steady_clock::now();
}
TimeSource machine_time_source() { return time_source; }

uint64_t machine_now_clocks() {
  if (time_source == TimeSource::Virtual) return virtual_clocks;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                 real_start)
                .count();
  // Example: 1.5 s elapsed gives 1 * 1193182 + 500000000 * 1193182 / 1000000000 = 1193182 + 596591
  // = 1789773 clocks.
  uint64_t n = static_cast<uint64_t>(ns);
  // Split to keep the product inside 64 bits for centuries of uptime.
  return (n / 1000000000u) * PIT_HZ + (n % 1000000000u) * PIT_HZ / 1000000000u;
}

void machine_continue_time_with(TimeSource source) {
  std::lock_guard<std::recursive_mutex> g(lock);
  // Read under the old source, so the new one starts from exactly this count.
  uint64_t now = machine_now_clocks();
  if (source == TimeSource::Real) {
    // The clock's start moved so that it reads `now` (rounded up: never back).
    auto elapsed = std::chrono::nanoseconds((now / PIT_HZ) * 1000000000ull +
                                            ((now % PIT_HZ) * 1000000000ull + PIT_HZ - 1) / PIT_HZ);
    // Example: now = 1193183 clocks gives an elapsed 1,000,000,839 ns, so the next read is at
    // least 1193183.
    real_start = std::chrono::steady_clock::now() - elapsed;
  } else {
    virtual_clocks = now;
  }
  time_source = source;
}

void machine_set_virtual_clocks(uint64_t clocks) {
  // Lower values are ignored, so callers can only move virtual time forward.
  if (clocks > virtual_clocks) virtual_clocks = clocks;
}

std::recursive_mutex& machine_lock() { return lock; }

void machine_raise_irq(uint8_t line) {
  if (line > 15) return;
  const Line& l = lines[line];
  if (l.handler == nullptr || l.masked) return;
  // The depth marks the handler's thread, so an interrupts_disable inside the handler neither
  // locks nor makes interrupts_restore unlock.
  ++interrupt_depth;
  l.handler();
  --interrupt_depth;
}

void machine_map_ports(uint16_t first, uint16_t last, PortDevice device) {
  // Only a range with identical bounds is replaced; an overlapping range with other bounds stays
  // and, because it was mapped earlier, keeps precedence in find_port.
  machine_unmap_ports(first, last);
  port_ranges().push_back({first, last, std::move(device)});
}

void machine_unmap_ports(uint16_t first, uint16_t last) {
  auto& v = port_ranges();
  for (size_t i = 0; i < v.size();) {
    if (v[i].first == first && v[i].last == last)
      v.erase(v.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

void machine_capture_console(std::function<void(const char*, size_t)> sink) {
  console_sink = std::move(sink);
}

// --- platform interface -----------------------------------------------------

void platform_console_write(const char* text, size_t length) {
  if (console_sink) {
    console_sink(text, length);
    return;
  }
  machine_console_write(text, length);
}

void machine_set_console(std::FILE* stream) { console_stream = stream; }

void machine_console_write(const char* text, size_t length) {
  std::FILE* out = console_stream != nullptr ? console_stream : stdout;
  std::fwrite(text, 1, length, out);
  std::fflush(out);
}

const char* platform_getenv(const char* name) { return std::getenv(name); }

namespace {
const char* environment_block = nullptr;
}  // namespace

void machine_set_environment_block(const char* block) { environment_block = block; }

// The host build takes its own packed paths (SSE2) unless a test asks for
// the MMX ones.
namespace {
bool use_mmx = false;
}  // namespace
void machine_use_mmx(bool on) { use_mmx = on; }
// Reports MMX only when a test turned it on, whatever the host processor supports.
bool platform_cpu_has_mmx() { return use_mmx; }
const char* platform_environment_block() { return environment_block; }

uint8_t* platform_linear_ptr(uint32_t linear) {
  // Low addresses go to the low arena once it exists; everything else, including low addresses
  // before machine_init, goes to the video memory lookup, which gives null outside the frame
  // buffer.
  if (linear < arenas::LOW_ARENA_BYTES && low_arena) return low_arena.get() + linear;
  return vbe_linear_ptr(linear);
}

uint32_t platform_linear_address(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (low_arena && b >= low_arena.get() && b < low_arena.get() + arenas::LOW_ARENA_BYTES)
    return static_cast<uint32_t>(b - low_arena.get());
  // Pointers outside the low arena map into video memory, or to 0xFFFFFFFF when the frame buffer
  // does not hold them either.
  return vbe_linear_address(b);
}

uint8_t port_in8(uint16_t port) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (const PortRange* r = find_port(port); r && r->device.in8) return r->device.in8(port);
  return 0xFF;
}
void port_out8(uint16_t port, uint8_t value) {
  if (port == 0x20 || port == 0xA0) return;  // end of interrupt: nothing to do here
  std::lock_guard<std::recursive_mutex> g(lock);
  if (const PortRange* r = find_port(port); r && r->device.out8) r->device.out8(port, value);
}
uint16_t port_in16(uint16_t port) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (const PortRange* r = find_port(port); r && r->device.in16) return r->device.in16(port);
  return 0xFFFF;
}
void port_out16(uint16_t port, uint16_t value) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (const PortRange* r = find_port(port); r && r->device.out16) r->device.out16(port, value);
}

// The interrupt flag: "disabled" holds the machine lock, so a device thread
// cannot raise an interrupt meanwhile. State 1 = was enabled (lock taken here).
uint32_t interrupts_disable() {
  if (interrupt_depth > 0) return 0;  // handlers already run with it held
  // Each disable on this thread locks once more, which the recursive mutex allows, and each
  // interrupts_restore with state 1 unlocks once.
  lock.lock();
  return 1;
}
void interrupts_restore(uint32_t state) {
  if (state == 1) lock.unlock();
}
void interrupts_enable() {}

void irq_hook(uint8_t line, IrqHandler handler) {
  if (line > 15) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  lines[line].handler = handler;
}
void irq_unhook(uint8_t line) {
  if (line > 15) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  lines[line].handler = nullptr;
}
// A masked line reads as 0xFF and an unmasked one as 0, so a saved value passed back to
// irq_set_masked yields the line's own bit.
uint8_t irq_is_masked(uint8_t line) { return line <= 15 && lines[line].masked ? 0xFF : 0x00; }
void irq_set_masked(uint8_t line, uint8_t value) {
  if (line > 15) return;
  std::lock_guard<std::recursive_mutex> g(lock);
  lines[line].masked = ((value >> (line & 7)) & 1) != 0;
}
