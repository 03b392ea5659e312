// Model of 8254 channel 0 in rate-generator mode over the machine's time
// source. Interrupts are delivered lazily: whenever the counter is read or
// the main loop polls, every period that has ended since the last delivery
// raises line 0 once, in order.
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cmath>
#include <thread>

#include "extender/extender.h"
#include "host/pc/machine.h"
#include "platform/platform.h"

namespace {
uint32_t count = 65536;
uint64_t period_start = 0;
uint64_t delivered = 0;
uint8_t irq0_was_masked = 0;
double refresh_hz = 60.0;

void deliver_until(uint64_t now) {
  uint64_t due = (now - period_start) / count;
  while (delivered < due) {
    ++delivered;
    machine_raise_irq(0);
  }
}
}  // namespace

void pit_poll() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  deliver_until(machine_now_clocks());
}

void pit_set_refresh_hz(double hz) {
  if (hz >= 20.0 && hz <= 1000.0) refresh_hz = hz;
}

void timer_set_count(uint16_t c) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  count = c == 0 ? 65536u : c;
  period_start = machine_now_clocks();
  delivered = 0;
}

void timer_restore_default() { timer_set_count(0); }

void timer_idle(uint32_t clocks, uint32_t surely) {
  if (machine_time_source() == TimeSource::Virtual) {
    // Each skipped poll would have moved the clock by one and delivered what
    // was due; the next poll then reads the same counter and ticks as if it
    // had crept there one clock at a time.
    if (surely == 0) return;
    std::lock_guard<std::recursive_mutex> g(machine_lock());
    uint64_t target = machine_now_clocks() + surely;
    for (;;) {
      uint64_t next = period_start + (delivered + 1) * count;
      if (next >= target) break;
      machine_set_virtual_clocks(next);
      ++delivered;
      machine_raise_irq(0);
    }
    machine_set_virtual_clocks(target);
    return;
  }
  // The frame pacing sleeps through the wait (the loop around it reads the
  // counter on waking, and sleeps again for whatever is left): one wake-up
  // a frame, and never a spin that a busy machine could preempt. A small
  // timer slack keeps the wake-up close to the frame's time.
  if (clocks == 0) return;
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  static thread_local bool precise = prctl(PR_SET_TIMERSLACK, 10000UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
#endif
  std::this_thread::sleep_for(std::chrono::nanoseconds(uint64_t(clocks) * 1000000000u / PIT_HZ));
}

uint16_t timer_read_count() {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  uint64_t now = machine_now_clocks();
  deliver_until(now);
  uint64_t remaining = count - (now - period_start) % count;
  // A virtual clock only moves when told to; a read moves it by one input
  // clock so that a wait on it always ends.
  if (machine_time_source() == TimeSource::Virtual) machine_set_virtual_clocks(now + 1);
  return static_cast<uint16_t>(remaining & 0xFFFF);  // 65536 latches as 0
}

void timer_install_handler(void (*handler)()) {
  irq_hook(0, handler);
  irq0_was_masked = irq_is_masked(0);
  irq_set_masked(0, 0x00);
}

void timer_remove_handler() {
  irq_set_masked(0, irq0_was_masked);
  irq_unhook(0);
}

uint16_t measure_refresh_period() {
  double ticks = std::nearbyint(PIT_HZ / refresh_hz);
  if (ticks > 65535.0) ticks = 65535.0;
  return static_cast<uint16_t>(ticks);
}
