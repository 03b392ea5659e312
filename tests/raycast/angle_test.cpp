/*
 * Checks that round_wrap32_atan2 returns exactly what std::atan2, multiplied by a scale and passed
 * through round_wrap32, gives. The inputs cover random, extreme, near-diagonal and tabulated-ratio
 * points, products next to rounding boundaries, and special values. A second test bounds how far
 * table_atan2 strays from std::atan2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "raycast/angle.h"
#include "raycast/grid.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"

namespace {

// The negative scale makes products of about 9.4e9 at most, beyond 2^32, so the wrap and the sign
// are exercised too.
const double SCALES[] = {TUNNEL_AROUND_SCALE, SPHERE_LATITUDE_SCALE, SPHERE_LONGITUDE_SCALE, 1.0,
                         -3.0e9};

uint32_t library(double y, double x, double scale) { return round_wrap32(std::atan2(y, x) * scale); }

TEST(Angle, RoundedAnglesAreTheLibrarysEverywhere) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-300.0, 300.0);
  auto check = [](double y, double x) {
    for (double s : SCALES)
      ASSERT_EQ(round_wrap32_atan2(y, x, s), library(y, x, s)) << y << ", " << x << " x " << s;
  };
  for (int i = 0; i < 200000; ++i) {
    check(unit(rng) * 1000.0, unit(rng) * 1000.0);                  // the rays' sizes
    // Each coordinate's magnitude is drawn independently from 10^-300 to 10^300, so the ratio y /
    // x can be enormous or tiny.
    check(unit(rng) * std::pow(10.0, exponent(rng)), unit(rng) * std::pow(10.0, exponent(rng)));
    const double x = unit(rng);
    // y / x stays within 1e-9 of 1, around the diagonal.
    check(x * (1.0 + unit(rng) * 1e-9), x);                         // near the diagonal
    check(x * std::round(unit(rng) * 256.0) / 256.0, x);            // on the table's points
  }
  // Products that land next to a rounding boundary go to the library.
  for (double s : SCALES)
    for (int i = 0; i < 100000; ++i) {
      // k + 0.5, nudged by at most 1e-6, puts angle times s almost on a half-integer, where the
      // rounding direction is hardest to get right; r ranges from 1 to 1999.
      const double k = std::round(unit(rng) * std::fabs(s) * 3.0);
      const double angle = (k + 0.5 + unit(rng) * 1e-6) / s;
      const double r = 1.0 + 999.0 * (unit(rng) + 1.0);
      const double y = r * std::sin(angle), x = r * std::cos(angle);
      ASSERT_EQ(round_wrap32_atan2(y, x, s), library(y, x, s)) << y << ", " << x << " x " << s;
    }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const double specials[] = {0.0, -0.0, 1.0, -1.0, 1e-310, -1e-310, 1e308, -1e308, inf, -inf, nan};
  for (double y : specials)
    for (double x : specials) check(y, x);
}

TEST(Angle, TheApproximationStaysFarInsideTheMargin) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  double worst = 0.0;
  for (int i = 0; i < 500000; ++i) {
    const double y = unit(rng), x = unit(rng);
    if (y == 0.0 || x == 0.0) continue;
    // Points on an axis are skipped.
    worst = std::fmax(worst, std::fabs(table_atan2(y, x) - std::atan2(y, x)));
  }
  EXPECT_LT(worst, 2e-15);  // the margin is 1e-13
}

}  // namespace
