// atan(t) on [0, 1] as atan(t_i) + atan(r), t_i = i / 256 a table point near
// t and r = (t - t_i) / (1 + t t_i), |r| <= 1/256, from four terms of its
// series (the first left out is below 1e-22). The error stays under 2e-15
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

// With t = lo / hi, r = (lo - t_i hi) / (hi + t_i lo): one division of
// doubles. A float quotient picks t_i well enough, as the series serves any
// |r| up to 1/256; the larger of |y| and |x| is chosen without a branch.
inline double approximate_atan2(double y, double x) {
  if (!table_ready) build_table();
  const double ay = std::fabs(y), ax = std::fabs(x);
  const bool steep = ay > ax;
  const double lo = steep ? ax : ay, hi = steep ? ay : ax;
  const long i = std::lrint(static_cast<float>(lo) / static_cast<float>(hi) * float(STEPS));
  const double ti = double(i) / STEPS;
  const double r = (lo - ti * hi) / (hi + ti * lo);
  const double r2 = r * r;
  const double series = r - r * r2 * (1.0 / 3.0 - r2 * (1.0 / 5.0 - r2 * (1.0 / 7.0)));
  double a = atan_table[i] + series;
  a = steep ? HALF_PI - a : a;
  a = x < 0.0 ? PI - a : a;
  return y < 0.0 ? -a : a;
}

}  // namespace

double table_atan2(double y, double x) { return approximate_atan2(y, x); }

uint32_t round_wrap32_atan2(double y, double x, double scale) {
  // Zeros, infinities, NaNs and extreme sizes are rare: the library's own
  // rules apply. Each size is bounded on its own, so that a NaN never
  // reaches the table's index.
  const double ay = std::fabs(y), ax = std::fabs(x);
  const double hi = ay > ax ? ay : ax;
  if (!(hi >= 1e-30 && ay <= 1e30 && ax <= 1e30 && y != 0.0 && x != 0.0 && std::isfinite(scale)))
    return round_wrap32(std::atan2(y, x) * scale);
  const double v = approximate_atan2(y, x) * scale;
  if (!(std::fabs(v) < 0x1p52)) return round_wrap32(std::atan2(y, x) * scale);
  // Below 2^52 the nearest integer is exact, and modulo 2^32 it is what
  // round_wrap32 gives.
  const long long k = std::llrint(v);
  const double margin = MARGIN_RADIANS * std::fabs(scale) + 1e-15 * std::fabs(v);
  if (std::fabs(std::fabs(v - double(k)) - 0.5) < margin)
    return round_wrap32(std::atan2(y, x) * scale);
  return static_cast<uint32_t>(static_cast<uint64_t>(k));
}
