/*
 * Turns a run's present count and frame-clock release times into frames shown, refreshes dropped
 * and a mean rate, then writes them as one text line. frame_counts leaves dropped and rate at 0
 * with fewer than two presents or a non-positive span or refresh; format_frame_counts chains
 * writers that each return where they stopped.
 */
#include "dos/platform/frame_counts.h"

#include <charconv>
#include <cmath>

namespace {
constexpr double UNITS_PER_SECOND = 1193182.0 / 17045.0;

char* put_text(char* out, const char* text) {
  while (*text != 0) *out++ = *text++;
  return out;
}

}  // namespace

// Ten characters hold any uint32_t, up to 4294967295.
char* format_decimal(char* out, uint32_t v) { return std::to_chars(out, out + 10, v).ptr; }

FrameCounts frame_counts(uint32_t presents, float first_release, float last_release, float refresh) {
  FrameCounts c{presents, 0, 0};
  const double span = double(last_release) - double(first_release);
  if (presents < 2 || !(span > 0.0) || !(refresh > 0.0f)) return c;
  const double intervals = double(presents - 1);
  // Each frame waits for more than one refresh; what the span holds beyond
  // one refresh per interval went by without a new frame.
  const double refreshes = std::nearbyint(span / double(refresh));
  // Span 100 units, refresh 1.25: 80 refreshes; 71 presents give 70 intervals, so 10 dropped.
  if (refreshes > intervals) c.dropped = static_cast<uint32_t>(std::lrint(refreshes - intervals));
  // 601 presents over 700.019 units (ten seconds): 600 × 70.0019 × 10 / 700.019 = 600, printed
  // 60.0.
  c.fps_x10 = static_cast<uint32_t>(std::lrint(intervals * UNITS_PER_SECOND * 10.0 / span));
  return c;
}

void format_frame_counts(const FrameCounts& c, char* out) {
  out = put_text(out, "Frames shown: ");
  out = format_decimal(out, c.shown);
  out = put_text(out, ", dropped: ");
  out = format_decimal(out, c.dropped);
  out = put_text(out, ", mean ");
  out = format_decimal(out, c.fps_x10 / 10);
  *out++ = '.';
  out = format_decimal(out, c.fps_x10 % 10);
  out = put_text(out, " frames a second.\r\n");
  *out = 0;
}
