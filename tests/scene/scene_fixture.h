// Shared set-up of the scene tests: fresh heaps and the math tables.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/machine.h"
#include "scene/math3d.h"

struct MathTables : ::testing::Test {
  void SetUp() override {
    machine_init();
    ASSERT_TRUE(math_tables_init());
  }
  void TearDown() override { math_tables_release(); }
};

inline uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A rigid matrix: rotation by `yaw` about y, then by `pitch` about x, then
// the translation t.
inline Matrix rigid(float yaw, float pitch, Vec3 t) {
  double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Rx(pitch) * Ry(yaw)
  double r[3][3] = {{cy, 0, sy}, {sp * sy, cp, -sp * cy}, {-cp * sy, sp, cp * cy}};
  Matrix m;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m.m[4 * i + k] = static_cast<float>(r[i][k]);
  m.m[3] = t.x;
  m.m[7] = t.y;
  m.m[11] = t.z;
  m.m[12] = m.m[13] = m.m[14] = 0;
  m.m[15] = 1;
  return m;
}
