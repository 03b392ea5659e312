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

// A low sun centred on the title, so large that only its top shows above
// the logo's band, around the kestrel; its lowest rows are cut into the
// bands of a setting sun. It stops at the band: below, the hills' uneven
// skyline would leave it lopsided.
bool sun(double x, double y) {
  constexpr double CENTRE_Y = 75.0, RADIUS = 118.0;
  const double dy = y - CENTRE_Y;
  if (y >= MASK_BAND_FIRST || x * x + dy * dy > RADIUS * RADIUS) return false;
  const double band = std::fmod(-dy, 6.0);
  return dy < -52.0 || band >= 1.0 + (52.0 + dy) / 14.0;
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
      else if (sun(x, y)) v = 1;
      mask[static_cast<size_t>(py * w + px)] = v;
    }
  }
  return mask;
}
