// Model of 8254 channel 0 in rate-generator mode over the machine's time
// source. Interrupts are delivered lazily: whenever the counter is read or
// the main loop polls, every period that has ended since the last delivery
// raises line 0 once, in order.
#include <chrono>
#include <cmath>
#include <thread>

#include "extender/extender.h"
#include "host/machine.h"
#include "host/platform.h"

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

uint16_t timer_read_count() {
  // The frame pacing polls the counter until a refresh has passed. In real
  // time a short sleep between close polls keeps that wait from burning a
  // core; the release of a frame is late by at most the sleep. Taken before
  // the lock, so the audio thread is never held up.
  if (machine_time_source() == TimeSource::Real) {
    static std::chrono::steady_clock::time_point last_read;
    auto now = std::chrono::steady_clock::now();
    if (now - last_read < std::chrono::milliseconds(1))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    last_read = std::chrono::steady_clock::now();
  }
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
