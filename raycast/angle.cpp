// atan(t) on [0, 1] as atan(t_i) + atan(r), t_i = i / 256 the nearest table
// point and r = (t - t_i) / (1 + t t_i), |r| <= 1/512, from four terms of its
// series (the first left out is below 1e-25). The error stays under 2e-15
// of the library's angle; a product that lands within a wide margin of that
// (1e-13 radians, scaled) from a rounding boundary is taken from the
// library's atan2 instead, so the rounded result never differs.
#include "raycast/angle.h"

#include <cmath>

#include "raycast/grid.h"

namespace {

constexpr uint32_t STEPS = 256;
constexpr double PI = 3.14159265358979311600;       // nearest double
constexpr double HALF_PI = 1.57079632679489655800;  // nearest double
constexpr double MARGIN_RADIANS = 1e-13;

double atan_table[STEPS + 1];
bool table_ready = false;

void build_table() {
  for (uint32_t i = 0; i <= STEPS; ++i) atan_table[i] = std::atan(double(i) / STEPS);
  table_ready = true;
}

// atan(t) for 0 <= t <= 1.
inline double atan_unit(double t) {
  const long i = std::lrint(t * STEPS);
  const double ti = double(i) / STEPS;
  const double r = (t - ti) / (1.0 + t * ti);
  const double r2 = r * r;
  const double series = r - r * r2 * (1.0 / 3.0 - r2 * (1.0 / 5.0 - r2 * (1.0 / 7.0)));
  return atan_table[i] + series;
}

}  // namespace

double table_atan2(double y, double x) {
  if (!table_ready) build_table();
  const double ay = std::fabs(y), ax = std::fabs(x);
  double a = ay <= ax ? atan_unit(ay / ax) : HALF_PI - atan_unit(ax / ay);
  if (x < 0.0) a = PI - a;
  return y < 0.0 ? -a : a;
}

uint32_t round_wrap32_atan2(double y, double x, double scale) {
  // Zeros, infinities and NaNs are rare: the library's own rules apply.
  if (!(std::isfinite(y) && std::isfinite(x) && y != 0.0 && x != 0.0 && std::isfinite(scale)))
    return round_wrap32(std::atan2(y, x) * scale);
  const double v = table_atan2(y, x) * scale;
  if (!(std::fabs(v) < 0x1p52)) return round_wrap32(std::atan2(y, x) * scale);
  // Below 2^52 the nearest integer is exact, and modulo 2^32 it is what
  // round_wrap32 gives.
  const long long k = std::llrint(v);
  const double margin = MARGIN_RADIANS * std::fabs(scale) + 1e-15 * std::fabs(v);
  if (std::fabs(std::fabs(v - double(k)) - 0.5) < margin)
    return round_wrap32(std::atan2(y, x) * scale);
  return static_cast<uint32_t>(static_cast<uint64_t>(k));
}
