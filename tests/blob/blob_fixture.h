// Shared set-up of the blob tests: fresh heaps, the math tables and an
// initialised mesher; everything released afterwards. Also the cube's corner
// and edge geometry, written out independently of the mesher.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/pc/machine.h"
#include "scene/blob.h"
#include "scene/math3d.h"

namespace blobtest {

// Corner n of the unit cube in grid index steps (i, j, k).
constexpr int CORNER[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                              {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The two corners each edge joins, first corner first.
constexpr int EDGE[12][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}, {4, 5}, {5, 6},
                             {7, 6}, {4, 7}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};

inline bool corner_set(uint32_t mask, int corner) { return (mask >> corner) & 1u; }

// The grid blob_init set up: n x 19 cells a side over the same extent.
inline uint32_t fineness() { return (blob_grid_points() - 1) / (BLOB_GRID_POINTS - 1); }
inline float grid_step() { return 50.0f / (20.0f * static_cast<float>(fineness())); }
// Grid point coordinates (exact at fineness 1: multiples of 2.5).
inline float grid_coordinate(double from, double sign, uint32_t i) {
  return static_cast<float>(from + sign * 2.5 * i / fineness());
}
inline float grid_x(uint32_t i) { return grid_coordinate(-25.0, 1.0, i); }
inline float grid_y(uint32_t j) { return grid_coordinate(25.0, -1.0, j); }
inline float grid_z(uint32_t k) { return grid_coordinate(-25.0, 1.0, k); }
inline uint32_t field_index(uint32_t i, uint32_t j, uint32_t k) {
  return (k * blob_grid_points() + j) * blob_grid_points() + i;
}

class Blob : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_init();
    ASSERT_TRUE(math_tables_init());
    ASSERT_TRUE(blob_init());
  }
  void TearDown() override {
    machine_capture_console(nullptr);
    blob_release();
    math_tables_release();
  }

  void place_balls(Vec3 a, Vec3 b, Vec3 c) {
    blob_balls[0].centre = a;
    blob_balls[1].centre = b;
    blob_balls[2].centre = c;
  }
  static void fill_field(float value) {
    float* f = blob_field();
    const uint32_t p = blob_grid_points();
    for (uint32_t n = 0; n < p * p * p; ++n) f[n] = value;
  }
  // Starts the mesher over at fineness n.
  static void refine(uint32_t n) {
    blob_release();
    ASSERT_TRUE(blob_init(n));
  }
  void capture_console() {
    console_.clear();
    machine_capture_console([this](const char* t, size_t n) { console_.append(t, n); });
  }

  std::string console_;
};

}  // namespace blobtest
