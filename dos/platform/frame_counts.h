// The real-time run's counts, printed after the closing line: frames shown,
// refreshes that passed without a new frame, and the mean rate. Pure
// arithmetic on the frame clock's values, shared with the native tests.
//
// Invariant: shown - 1 + dropped is the number of refreshes between the first
// and the last release, rounded to nearest; the rate is over that same span.
#pragma once
#include <cstdint>

struct FrameCounts {
  uint32_t shown;    // presents
  uint32_t dropped;  // refreshes that passed without a new frame
  uint32_t fps_x10;  // mean frames a second, times 10, rounded (0: no span)
};

// From the number of presents, the frame clock's time of the first and of the
// last release and its refresh period (all in time units, 70.0019 a second).
FrameCounts frame_counts(uint32_t presents, float first_release, float last_release, float refresh);

// "Frames shown: 10800, dropped: 12, mean 59.9 frames a second.\r\n" into out
// (at least 96 bytes), ended by a zero byte.
void format_frame_counts(const FrameCounts& counts, char* out);

// v in decimal at out, no sign or padding; returns the end (no zero byte).
char* format_decimal(char* out, uint32_t v);
