// Frame clock: time in units of 17,045 periods of the 1,193,182 Hz timer
// clock (70.0019 units a second). The published values change only inside
// frame_clock_wait_and_advance (called by ds32_present).
#pragma once
#include <cstdint>

extern float scene_time;       // units since clock start to the last frame's release
extern int32_t scene_time_int; // scene_time rounded to nearest, ties to even
extern float frame_delta;      // units between the last two released frames

constexpr uint16_t TIMER_COUNT_PER_UNIT = 17045;

void frame_clock_start();
void frame_clock_wait_and_advance();
void frame_clock_stop();

// The current time in units (timer ticks plus the elapsed part of the period).
float frame_clock_now();
// For tests: the measured refresh period and the pacing bound.
uint32_t frame_clock_refresh_period_ticks();
float frame_clock_min_frame_time();
uint32_t frame_clock_ticks();
