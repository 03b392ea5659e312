// The view record: filled from a scene camera, points between camera and
// world space, and the ray stepping over the grid.
#include "raycast_fixture.h"

namespace {

class View : public RaycastTest {};

void expect_near(const Vec3& a, const Vec3& b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

Vec3 column(const Matrix& m, int k) { return Vec3{m.m[k], m.m[4 + k], m.m[8 + k]}; }

TEST_F(View, CameraToViewTakesEyeTargetRollAndRotation) {
  struct Case {
    Vec3 eye, target;
    float roll;
  } cases[] = {
      {{10, 20, 30}, {10, 20, 130}, 0.0f},
      {{-500, 174, 80}, {0, 0, 0}, 0.0f},
      {{3, -4, 5}, {100, 50, -20}, 37.5f},
      {{0, 10, 0}, {0, 0, 0}, 90.0f},  // straight down
  };
  for (const auto& c : cases) {
    PlacedCamera pc;
    place_camera(pc, c.eye, c.target, c.roll);
    ViewRecord v{};
    camera_to_view(&pc.camera, v);
    expect_near(v.eye, c.eye, 0, "eye");
    expect_near(v.target, c.target, 0, "target");
    EXPECT_EQ(v.roll, c.roll);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(v.rot[3 * i + k], double(pc.camera.matrix.m[4 * i + k]));
    // camera origin -> eye, unit axes -> the camera matrix's columns. The
    // matrix is orthonormal only to the 12 bits of the table-driven
    // normalisation, so rot rot^T is the identity to about 3e-4.
    const float tol =
        3e-4f * std::sqrt(c.eye.x * c.eye.x + c.eye.y * c.eye.y + c.eye.z * c.eye.z) + 2e-3f;
    expect_near(view_point_to_world(v, Vec3{0, 0, 0}), c.eye, tol, "origin");
    for (int k = 0; k < 3; ++k) {
      Vec3 axis{k == 0 ? 100.0f : 0.0f, k == 1 ? 100.0f : 0.0f, k == 2 ? 100.0f : 0.0f};
      const Vec3 col = column(pc.camera.matrix, k);
      expect_near(view_point_to_world(v, axis),
                  Vec3{c.eye.x + 100 * col.x, c.eye.y + 100 * col.y, c.eye.z + 100 * col.z}, tol,
                  "axis");
    }
    // world_to_local undoes view_point_to_world
    for (const Vec3& p : {Vec3{-160, 110, 256}, Vec3{1, 2, 3}, Vec3{0, 0, -1000}}) {
      const float size = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      expect_near(world_to_local(v, view_point_to_world(v, p)), p, 2 * tol + 6e-4f * size,
                  "round trip");
    }
  }
}

TEST_F(View, CameraWithoutNodesStillGivesAView) {
  PlacedCamera pc;
  place_camera(pc, Vec3{1, 2, 3}, Vec3{1, 2, 50}, 45.0f);
  pc.camera.target_node = nullptr;
  pc.camera.position_node = nullptr;
  ViewRecord v{};
  camera_to_view(&pc.camera, v);
  // looks along its own viewing direction, no roll
  expect_near(v.target, Vec3{1, 2, 4}, 1e-3f, "target");
  EXPECT_EQ(v.roll, 0.0f);

  ViewRecord before = v;
  camera_to_view(nullptr, v);
  EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);
}

TEST_F(View, RaysStepAcrossTheGridToJustShortOfTheFarCorners) {
  ViewRecord v{};
  view_set_depth(v, 256.0f);
  for (int i = 0; i < 3; ++i) v.rot[4 * i] = 1.0;  // camera at the origin looking along +z
  v.eye = Vec3{0, 0, 0};
  view_prepare_rays(v);
  expect_near(v.dir, Vec3{-160, 110, 256}, 0, "start");
  std::vector<GridPoint> g = blank_grid();
  std::vector<Vec3> dirs;
  grid_walk(g.data(), v.dir, v.step_h, v.step_v, [&](GridPoint& p, const Vec3& d) {
    EXPECT_EQ(&p, &g[dirs.size()]);  // row by row, left to right
    dirs.push_back(d);
  });
  ASSERT_EQ(dirs.size(), size_t{GRID_POINTS});
  struct Case {
    uint32_t c, r;
    Vec3 expected;
  } cases[] = {
      {0, 0, {-160, 110, 256}},
      {40, 0, {-160 + 40 * 320.0f / 41, 110, 256}},
      {0, 30, {-160, 110 - 30 * 220.0f / 31, 256}},
      {40, 30, {-160 + 40 * 320.0f / 41, 110 - 30 * 220.0f / 31, 256}},
      {20, 15, {-160 + 20 * 320.0f / 41, 110 - 15 * 220.0f / 31, 256}},
  };
  for (const auto& c : cases)
    expect_near(dirs[c.r * GRID_W + c.c], c.expected, 2e-3f, "grid point");
}

// The rays of the grid in use for a view from the origin along +z, the
// corners at depth 256, point by point as the walk visits them.
std::vector<Vec3> straight_view_rays() {
  ViewRecord v{};
  view_set_depth(v, 256.0f);
  for (int i = 0; i < 3; ++i) v.rot[4 * i] = 1.0;
  v.eye = Vec3{0, 0, 0};
  view_prepare_rays(v);
  std::vector<GridPoint> g(grid_size.points);
  std::vector<Vec3> dirs;
  grid_walk(g.data(), v.dir, v.step_h, v.step_v, [&](GridPoint&, const Vec3& d) { dirs.push_back(d); });
  return dirs;
}

// At scale n the same view is cast at n times as many points: point (n c,
// n r) looks where point (c, r) looks at scale 1, and the points between
// split the steps evenly.
TEST_F(View, AFinerGridCastsTheSameViewAtMorePoints) {
  for (uint32_t n = 2; n <= GRID_MAX_SCALE; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(grid_set_scale(n));
    EXPECT_EQ(grid_size.cols, 40 * n + 1);
    EXPECT_EQ(grid_size.rows, 30 * n + 1);
    EXPECT_EQ(grid_size.frame_w, 320 * n);
    const std::vector<Vec3> dirs = straight_view_rays();
    ASSERT_EQ(dirs.size(), size_t{grid_size.points});
    for (uint32_t r = 0; r <= 30 * n; r += 5)
      for (uint32_t c = 0; c <= 40 * n; c += 7) {
        const Vec3 want{-160 + float(c) / float(n) * 320.0f / 41, 110 - float(r) / float(n) * 220.0f / 31, 256};
        expect_near(dirs[r * grid_size.cols + c], want, 2e-3f, "grid point");
      }
  }
  EXPECT_FALSE(grid_set_scale(0));
  EXPECT_FALSE(grid_set_scale(GRID_MAX_SCALE + 1));
  EXPECT_EQ(grid_size.scale, GRID_MAX_SCALE);
  ASSERT_TRUE(grid_set_scale(1));
  EXPECT_EQ(grid_size.points, GRID_POINTS);
}

// A wider frame (432 x 240 at scale 1) casts the same vertical view and
// more at the sides: point c + 7 n looks where the 320-pixel grid's point c
// looks, and the seven columns each side go on at the same spacing.
TEST_F(View, AWiderGridGoesOnAtBothSidesWithTheSameSpacing) {
  for (uint32_t n = 1; n <= GRID_MAX_SCALE; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(grid_set_scale(n, 432));
    EXPECT_EQ(grid_size.cols, 54 * n + 1);
    EXPECT_EQ(grid_size.rows, 30 * n + 1);
    EXPECT_EQ(grid_size.frame_w, 432 * n);
    EXPECT_EQ(grid_size.frame_h, 240 * n);
    const std::vector<Vec3> dirs = straight_view_rays();
    ASSERT_EQ(dirs.size(), size_t{grid_size.points});
    for (uint32_t r = 0; r <= 30 * n; r += 5)
      for (uint32_t c = 0; c <= 54 * n; c += 3) {
        const float c43 = (float(c) - 7.0f * float(n)) / float(n);  // the 320-pixel grid's column
        const Vec3 want{-160 + c43 * 320.0f / 41, 110 - float(r) / float(n) * 220.0f / 31, 256};
        // The walk's float sums over up to 217 points a row.
        expect_near(dirs[r * grid_size.cols + c], want, 5e-3f, "grid point");
      }
  }
  for (uint32_t width : {0u, 312u, 436u, 1032u}) EXPECT_FALSE(grid_set_scale(1, width)) << width;
  EXPECT_EQ(grid_size.frame_w, 432 * GRID_MAX_SCALE);
  ASSERT_TRUE(grid_set_scale(1));
  EXPECT_EQ(grid_size.points, GRID_POINTS);
  EXPECT_EQ(grid_size.base_cols, GRID_W);
}

}  // namespace
