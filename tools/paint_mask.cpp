#include "tools/paint_mask.h"

#include <cmath>

#include "tools/compose.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The kestrel seen from below, hovering: pointed wings spread level, a round
// head, a fanned tail. x from the centre line, y in mask rows.
bool kestrel(double x, double y) {
  const double ax = std::fabs(x);
  // head and body
  if ((ax * ax) / 20.0 + (y - 6.5) * (y - 6.5) / 20.0 <= 1.0) return true;
  if ((ax * ax) / 36.0 + (y - 16.0) * (y - 16.0) / 110.0 <= 1.0) return true;
  // tail: a fan from the body to row 35, its end slightly rounded
  if (y >= 22.0 && y <= 35.0 - 0.02 * ax * ax) {
    const double half = 3.5 + (y - 22.0) * 0.62;
    if (ax <= half) return true;
  }
  // wings: from the shoulders (rows 10-21) to pointed tips at +-88, row 8;
  // the trailing edge bulges where the long flight feathers sit
  if (ax >= 3.0 && ax <= 88.0) {
    const double t = (ax - 3.0) / 85.0;
    const double top = 10.5 - 6.0 * t + 3.5 * t * t;
    const double bottom = 21.0 - 2.0 * t - 11.0 * t * t + 2.5 * compose_sin(PI * t) * (1.0 - t);
    if (y >= top && y <= bottom) return true;
  }
  return false;
}

// Rolling hills: a bold shape from the wavy skyline down to the last row.
bool hills(double x, double y) {
  const double u = x / 122.0;
  if (std::fabs(u) > 1.0) return false;
  const double skyline = 119.0 + 14.0 * u * u * u * u + 4.0 * compose_sin(4.6 * u + 0.9) +
                         2.0 * compose_sin(11.0 * u + 0.3);
  return y >= skyline;
}

// Tapered streak from (x0, y) outwards to (x1, y), `half` rows thick at x0.
bool streak(double x, double y, double x0, double x1, double yc, double half) {
  const double t = (x - x0) / (x1 - x0);
  if (t < 0.0 || t > 1.0) return false;
  return std::fabs(y - yc) <= half * (1.0 - t) + 0.3;
}

bool wind(double x, double y) {
  const double ax = std::fabs(x);
  // beside the wing tips: three streaks each side, the middle one longest
  if (streak(ax, y, 96.0, 150.0, 9.0, 1.6)) return true;
  if (streak(ax, y, 96.0, 138.0, 17.0, 1.4)) return true;
  if (streak(ax, y, 96.0, 126.0, 25.0, 1.2)) return true;
  // a rule over the hills, thinning towards the ends
  return streak(ax, y, 0.0, 150.0, 114.5, 1.4);
}

}  // namespace

std::vector<uint8_t> paint_mask_raw(int scale) {
  const int w = MASK_WIDTH * scale, h = MASK_HEIGHT * scale;
  std::vector<uint8_t> mask(static_cast<size_t>(w * h), 0);
  for (int py = 0; py < h; ++py) {
    const int row = py / scale;
    if (row >= MASK_BAND_FIRST && row <= MASK_BAND_LAST) continue;  // the logo's band stays clear
    for (int px = 0; px < w; ++px) {
      const double x = (px + 0.5) / scale - (MASK_CENTRE_X + 0.5), y = (py + 0.5) / scale;
      uint8_t v = 0;
      if (kestrel(x, y)) v = 2;
      else if (hills(x, y)) v = 4;
      else if (wind(x, y)) v = 1;
      mask[static_cast<size_t>(py * w + px)] = v;
    }
  }
  return mask;
}
