#include "tools/paint_mask.h"

#include <cmath>

#include "tools/compose.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double CX = 160.0, CY = 75.0;

struct Dir {
  double c, s;
};
Dir direction(double angle) { return {compose_sin(angle + PI / 2), compose_sin(angle)}; }

// Inside the triangle of circumradius r whose first corner points at `angle`.
bool in_triangle(double x, double y, double r, double angle) {
  Dir v[3];
  for (int k = 0; k < 3; ++k) v[k] = direction(angle + k * 2 * PI / 3);
  for (int k = 0; k < 3; ++k) {
    const double ax = v[k].c * r, ay = v[k].s * r;
    const double bx = v[(k + 1) % 3].c * r, by = v[(k + 1) % 3].s * r;
    if ((bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> paint_mask_raw() {
  std::vector<uint8_t> mask(static_cast<size_t>(MASK_WIDTH * MASK_HEIGHT), 0);
  constexpr int SEGMENTS = 16;
  Dir gaps[SEGMENTS];
  for (int k = 0; k < SEGMENTS; ++k) gaps[k] = direction((k + 0.5) * 2 * PI / SEGMENTS);
  for (int py = 0; py < MASK_HEIGHT; ++py) {
    for (int px = 0; px < MASK_WIDTH; ++px) {
      const double x = px + 0.5 - CX, y = py + 0.5 - CY;
      const double r = std::sqrt(x * x + y * y);
      uint8_t v = 0;
      if (r <= 20.0) {
        v = 4;  // the core
      } else if (r >= 26.0 && r <= 56.0 && (in_triangle(x, y, 56.0, -PI / 2) || in_triangle(x, y, 56.0, PI / 2))) {
        v = 2;  // the star, kept clear of the core
      } else if (r >= 62.0 && r <= 73.0) {
        bool gap = false;
        for (const Dir& d : gaps)
          if (x * d.c + y * d.s > 0 && std::fabs(x * d.s - y * d.c) < 2.0) gap = true;
        if (!gap) v = 1;  // the segmented ring
      } else if (r > 79.0) {
        // wings: three tapering bars each side, the middle one longest
        const double ax = std::fabs(x);
        for (int k = -1; k <= 1; ++k) {
          const double yc = k * 12.0, half = 3.5 - std::fabs(k) * 0.5;
          const double reach = k == 0 ? 150.0 : 128.0;
          const double taper = half * (1.0 - (ax - 79.0) / (reach - 79.0 + 8.0));
          if (ax <= reach && std::fabs(y - yc) <= taper) v = 1;
        }
      }
      mask[static_cast<size_t>(py * MASK_WIDTH + px)] = v;
    }
  }
  return mask;
}
