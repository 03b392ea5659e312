// Texture angles of the raycast surfaces: round_wrap32(atan2(y, x) * scale)
// to the bit, without the library's atan2 for all but a few rays.
#pragma once
#include <cstdint>

// round_wrap32(std::atan2(y, x) * scale), the same integer for every input.
uint32_t round_wrap32_atan2(double y, double x, double scale);

// The approximation behind it, within 2e-15 of the exact angle where the
// larger of |y| and |x| lies in [1e-30, 1e30]; for tests.
double table_atan2(double y, double x);
