// The clock counts timer interrupts and reads the running counter for the
// fraction of the current period; a double read of the tick count guards the
// counter read instead of disabling interrupts.
#include "display/frame_clock.h"

#include <cmath>

#include "platform/platform.h"

float scene_time = 0.0f;
int32_t scene_time_int = 0;
float frame_delta = 0.0f;

namespace {
volatile uint32_t timer_ticks = 0;
// Wider than the count it comes from: a refresh of 36 Hz or slower takes
// more than 32,767 clocks.
uint32_t refresh_period_ticks = 0;
float min_frame_time = 1.0f;

void timer_tick_handler() {
  timer_ticks = timer_ticks + 1;
  port_out8(0x20, 0x20);  // non-specific end of interrupt
}
}  // namespace

float frame_clock_now() {
  uint32_t t1 = timer_ticks;
  uint32_t n = timer_read_count();
  uint32_t t2 = timer_ticks;
  if (t1 != t2) {
    n = timer_read_count();
    if (n == 0) n = TIMER_COUNT_PER_UNIT;
  }
  return static_cast<float>(static_cast<double>(t2) +
                            (1.0 - static_cast<double>(n) / TIMER_COUNT_PER_UNIT));
}

void frame_clock_start() {
  refresh_period_ticks = measure_refresh_period();
  min_frame_time = static_cast<float>(refresh_period_ticks) / float(TIMER_COUNT_PER_UNIT);
  timer_install_handler(timer_tick_handler);
  timer_set_count(TIMER_COUNT_PER_UNIT);
  timer_ticks = 0;
  scene_time = 0.0f;
  frame_delta = 0.0f;
}

namespace {
// Clocks that surely pass before a wait that has read `now` can end. A
// reading and the difference taken from it are each within half a float step
// of the exact time, so two steps (and two clocks) are kept in hand: the
// reading that ends the wait is never skipped over. A reading during which a
// period ended may be a whole period behind (the second counter read can
// cross the next period too), so it gives nothing.
uint32_t clocks_surely_left(float now, bool period_ended) {
  if (period_ended) return 0;
  float big = std::fabs(now) + min_frame_time + 2.0f;
  double step = double(std::nextafter(big, 2.0f * big) - big);
  double left = (double(scene_time) + double(min_frame_time) - double(now) - 2.0 * step) *
                    TIMER_COUNT_PER_UNIT -
                2.0;
  return left < 1.0 ? 0u : static_cast<uint32_t>(std::lrint(std::floor(left)));
}
}  // namespace

void frame_clock_wait_and_advance() {
  float d;
  for (;;) {
    uint32_t ticks = timer_ticks;
    float now = frame_clock_now();
    d = now - scene_time;
    if (d > min_frame_time) break;
    timer_idle(static_cast<uint32_t>(std::lrint((min_frame_time - d) * TIMER_COUNT_PER_UNIT)),
               clocks_surely_left(now, ticks != timer_ticks));
  }
  frame_delta = d;
  scene_time = scene_time + d;
  scene_time_int = static_cast<int32_t>(std::lrint(scene_time));
}

void frame_clock_stop() {
  timer_restore_default();
  timer_remove_handler();
}

uint32_t frame_clock_refresh_period_ticks() { return refresh_period_ticks; }
float frame_clock_min_frame_time() { return min_frame_time; }
uint32_t frame_clock_ticks() { return timer_ticks; }
