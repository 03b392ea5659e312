// The sphere room and the floor plane: their rays, mappings and misses.
#include "raycast/floor_plane.h"
#include "raycast/sphere_room.h"
#include "raycast_fixture.h"

namespace {

// Sphere room tests build on the base fixture's heaps, tables, texture set and UNDRAWN-filled
// frame, adding the derived textures and the room; SetUp runs the base first and TearDown releases
// the room before the base tears down.
class Sphere : public RaycastTest {
 protected:
  void SetUp() override {
    RaycastTest::SetUp();
    texture_build_derived();
    ASSERT_TRUE(sphere_room_init());
  }
  void TearDown() override {
    sphere_room_release();
    RaycastTest::TearDown();
  }
  // Places a camera at eye facing target with the given roll, copies it into the room's view
  // record and draws a whole frame, so tests can read both sphere_room.grid and the pixels.
  void draw_from(const Vec3& eye, const Vec3& target, float roll = 0.0f) {
    PlacedCamera pc;
    place_camera(pc, eye, target, roll);
    camera_to_view(&pc.camera, sphere_room.view);
    sphere_room_draw();
  }
};

// Casts one ray from the sphere's centre, where |eye|^2 - r^2 is just -SPHERE_RADIUS_SQ; the odd
// starting values make any field the cast leaves alone show up.
GridPoint cast_from_centre(const Vec3& dir) {
  GridPoint p{0x12345678u, 0x9ABCDEF0u, 77, nullptr, 0, 0, 0};
  sphere_room_cast(p, Vec3{0, 0, 0}, -SPHERE_RADIUS_SQ, dir);
  return p;
}

// The table fits shade = 32767 - 20000 t, floored at 0: the corner ray has |D| = sqrt(160^2 +
// 110^2 + 100^2) ≈ 218.4, so t = 100 / 218.4 ≈ 0.458 and the shade is 32767 - 9157 = 23610.
TEST_F(Sphere, FromTheCentreEveryRayMeetsTheWallAtRadius100) {
  struct Case {
    Vec3 dir;
    int32_t shade;
  } cases[] = {
      {{0, 0, 100}, 12767},                             // along the view axis: t = 1
      {{0, -100, 0}, 12767},     {{0, 0, 200}, 22767},  // t = 0.5
      {{-160, 110, 100}, 23610},  // a corner ray: longer, so nearer in t and brighter
      {{0, 0, 50}, 0},            // t = 2: beyond the shade's reach
  };
  for (const auto& c : cases)
    EXPECT_EQ(cast_from_centre(c.dir).shade, c.shade)
        << c.dir.x << "," << c.dir.y << "," << c.dir.z;

  draw_from(Vec3{0, 0, 0}, Vec3{0, 0, 10});
  // From the centre every grid ray is at least as long as the axis ray, so t is at most 1 and no
  // shade falls below 12767; point (20, 15) is the axis ray and so darker than the corner.
  for (uint32_t i = 0; i < GRID_POINTS; ++i) {
    ASSERT_GT(sphere_room.grid[i].shade, 12767 - 1) << i;
    ASSERT_LE(sphere_room.grid[i].shade, 32767) << i;
    ASSERT_EQ(sphere_room.grid[i].blend, 0);
  }
  EXPECT_GT(sphere_room.grid[0].shade, sphere_room.grid[15 * GRID_W + 20].shade);
}

TEST_F(Sphere, LatitudeAndLongitudeWrapWithoutASeam) {
  struct Case {
    const char* name;
    Vec3 dir;
    uint32_t u, v;
  } cases[] = {
      {"+x", {1, 0, 0}, 0u, 0u},
      {"+z: a quarter turn", {0, 0, 1}, 0u, 0x80000000u},
      {"-z: half a turn further, 2^32 on", {0, 0, -1}, 0u, 0x80000000u},
      {"-x: the seam", {-1, 0, 0}, 0u, 0xFFFFFF00u},
      {"up: the pole", {0, 1, 0}, 0xFFFFFF00u, 0u},
      {"down", {0, -1, 0}, 0x00000100u, 0u},
  };
  // Both coordinates are compared bit for bit; the pole and the -x seam stop 0x100 short of the
  // wrap rather than reaching 0.
  for (const auto& c : cases) {
    const GridPoint p = cast_from_centre(c.dir);
    EXPECT_EQ(p.first_u, c.u) << c.name;
    EXPECT_EQ(p.first_v, c.v) << c.name;
  }
  // just either side of longitude +-pi: less than one texel apart
  const GridPoint a = cast_from_centre(Vec3{-1, 0, 1e-4f}),
                  b = cast_from_centre(Vec3{-1, 0, -1e-4f});
  // The difference wraps modulo 2^32 and is read as signed, so longitudes either side of the wrap
  // count as close; 1 << 24 is 2^32 / 256, one texel of a 256-wide texture.
  EXPECT_LT(std::abs(static_cast<int32_t>(a.first_v - b.first_v)), 1 << 24);
}

TEST_F(Sphere, CameraOutsideSeesOnlyWhatIsAheadOfIt) {
  // looking away: nothing ahead, every point dark, coordinates kept
  for (auto& p : std::vector<GridPoint*>{&sphere_room.grid[0], &sphere_room.grid[GRID_POINTS - 1]})
    p->first_u = 0xAB000000u;
  // The eye at z = 300 is outside the radius-100 sphere and faces away from it, so no ray meets it
  // and the whole frame must come out black, not UNDRAWN.
  draw_from(Vec3{0, 0, 300}, Vec3{0, 0, 400});
  for (uint32_t i = 0; i < GRID_POINTS; ++i) ASSERT_EQ(sphere_room.grid[i].shade, 0) << i;
  EXPECT_EQ(sphere_room.grid[0].first_u, 0xAB000000u);
  EXPECT_EQ(pixels(), std::vector<uint32_t>(GRID_FRAME_W * GRID_FRAME_H, 0u));

  // looking at it: the silhouette is hit, the rest misses
  draw_from(Vec3{0, 0, -150}, Vec3{0, 0, 0});
  // From 150 in front of the centre, rays through the silhouette hit and the rest miss with shade
  // 0.
  uint32_t hits = 0;
  for (uint32_t i = 0; i < GRID_POINTS; ++i) {
    ASSERT_GE(sphere_room.grid[i].shade, 0);
    ASSERT_LE(sphere_room.grid[i].shade, 32767);
    hits += sphere_room.grid[i].shade > 0;
  }
  EXPECT_EQ(sphere_room.grid[0].shade, 0);  // a corner ray passes by
  EXPECT_GT(hits, 100u);

  // A zero direction has no intersection, so the cast must miss, leave shade 0 and keep the
  // coordinates it was given.
  GridPoint p{1, 2, 3, nullptr, 0, 0, 0};
  sphere_room_cast(p, Vec3{0, 0, 0}, -SPHERE_RADIUS_SQ, Vec3{0, 0, 0});  // no direction at all
  EXPECT_EQ(p.shade, 0);
  EXPECT_EQ(p.first_u, 1u);
}

// After a draw, view.dir holds the top-left ray; a 180 degree roll negates its x and y, and a 90
// degree roll maps (x, y) to (y, -x), turning (-160, 110) into (110, 160).
TEST_F(Sphere, RaysFollowTheCameraRoll) {
  struct Case {
    float roll;
    Vec3 first_ray;  // the top-left grid point's direction
  } cases[] = {{0.0f, {-160, 110, 100}}, {180.0f, {160, -110, 100}}, {90.0f, {110, 160, 100}}};
  for (const auto& c : cases) {
    draw_from(Vec3{0, 0, 0}, Vec3{0, 0, 10}, c.roll);
    EXPECT_NEAR(sphere_room.view.dir.x, c.first_ray.x, 0.1) << c.roll;
    EXPECT_NEAR(sphere_room.view.dir.y, c.first_ray.y, 0.1) << c.roll;
    EXPECT_NEAR(sphere_room.view.dir.z, c.first_ray.z, 0.1) << c.roll;
  }
}

class Floor : public RaycastTest {
 protected:
  void SetUp() override {
    RaycastTest::SetUp();
    texture_build_derived();
    ASSERT_TRUE(floor_plane_init());
  }
  void TearDown() override {
    floor_plane_release();
    RaycastTest::TearDown();
  }
  // As the sphere's draw_from but always with zero roll.
  void draw_from(const Vec3& eye, const Vec3& target) {
    PlacedCamera pc;
    place_camera(pc, eye, target, 0.0f);
    camera_to_view(&pc.camera, floor_plane.view);
    floor_plane_draw();
  }
};

// The eye is 200 above the plane and looks level, so rows 0 to 15 point up or level and stay sky;
// lower rows fall more steeply, reach the floor sooner and so grow brighter down each column.
TEST_F(Floor, LevelCameraSeesSkyAboveAndGroundDarkeningToTheHorizon) {
  draw_from(Vec3{0, 200, 0}, Vec3{0, 200, 100});
  for (uint32_t c = 0; c < GRID_W; ++c) {
    for (uint32_t r = 0; r <= 15; ++r)
      EXPECT_EQ(floor_plane.grid[r * GRID_W + c].shade, 0) << c << "," << r;
    for (uint32_t r = 17; r < GRID_H; ++r)
      EXPECT_GE(floor_plane.grid[r * GRID_W + c].shade,
                floor_plane.grid[(r - 1) * GRID_W + c].shade);
    EXPECT_GT(floor_plane.grid[30 * GRID_W + c].shade, 20000);
  }
  // 128 pixel rows are grid rows 0 to 16 at 8 pixels a row (240 / 30); row 16's ray falls so
  // gently that its hit lies beyond the shade's reach, so all of them are black.
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < GRID_FRAME_W; ++x) ASSERT_EQ(at(x, y), 0u) << x << "," << y;
  EXPECT_NE(at(160, 239), 0u);
}

// The cases fit shade = 32767 - 5000 t, with coordinates equal to the hit's x and z times 16000,
// shifted left 8: the first ray meets y = 0 at t = 1, at (5, 0, 11), giving u = 80000 << 8 and v =
// 176000 << 8.
TEST_F(Floor, RaysHitAtDistanceAndShadeFallsToZero) {
  struct Case {
    const char* name;
    Vec3 eye, dir;
    int32_t shade;
    uint32_t u, v;
  } cases[] = {
      {"t = 1", {1, 2, 3}, {4, -2, 8}, 27767, 80000u << 8, 176000u << 8},
      {"t = 6.5", {0, 6.5f, 0}, {0, -1, 0}, 267, 0, 0},
      {"t = 6.5534: just dark", {0, 6.5534f, 0}, {0, -1, 0}, 0, 0, 0},
      {"eye on the plane",
       {0.5f, 0, -0.25f},
       {0, -1, 0},
       32767,
       8000u << 8,
       static_cast<uint32_t>(-4000) << 8},
      // z = 2e6: 3.2e10 in 8.24 wraps modulo 2^32 (to 1,935,228,928) instead of overflowing
      {"far ahead", {0, 1, 0}, {0, -0.5f, 1e6f}, 22767, 0, 1935228928u << 8},
  };
  for (const auto& c : cases) {
    // Sentinels that a hit must overwrite.
    GridPoint p{0x55555555u, 0x66666666u, 9, nullptr, 0, 0, 0};
    floor_plane_cast(p, c.eye, c.dir);
    EXPECT_EQ(p.shade, c.shade) << c.name;
    EXPECT_EQ(p.first_u, c.u) << c.name;
    EXPECT_EQ(p.first_v, c.v) << c.name;
  }
}

// Each missed cast shifts both coordinates left by 8 bits: 0x12345678 becomes 0x34567800, then
// 0x56780000, and after four casts both are 0, with shade 0 each time. The cases cover a ray going
// up, a level ray with +0 and -0 in y, an eye below the plane and a NaN eye.
TEST_F(Floor, MissingRaysKeepTheirCoordinatesShiftedTowardsZero) {
  struct Case {
    const char* name;
    Vec3 eye, dir;
  } misses[] = {
      {"upwards", {0, 100, 0}, {0, 1, 5}},
      {"level", {0, 100, 0}, {1, 0, 5}},
      {"level, negative zero", {0, 100, 0}, {1, -0.0f, 5}},
      {"camera below the plane", {0, -10, 0}, {0, -1, 5}},
      {"camera not a number", {0, NAN, 0}, {0, -1, 5}},
  };
  for (const auto& c : misses) {
    GridPoint p{0x12345678u, 0x9ABCDEF0u, 500, nullptr, 0, 0, 0};
    const uint32_t u_after[4] = {0x34567800u, 0x56780000u, 0x78000000u, 0u};
    const uint32_t v_after[4] = {0xBCDEF000u, 0xDEF00000u, 0xF0000000u, 0u};
    // The same point goes through four casts, as over four frames.
    for (int frame_no = 0; frame_no < 4; ++frame_no) {
      floor_plane_cast(p, c.eye, c.dir);
      EXPECT_EQ(p.shade, 0) << c.name;
      EXPECT_EQ(p.first_u, u_after[frame_no]) << c.name << " frame " << frame_no;
      EXPECT_EQ(p.first_v, v_after[frame_no]) << c.name << " frame " << frame_no;
    }
  }
}

// Even a downward ray from below the plane meets nothing, so every pixel must be black.
TEST_F(Floor, CameraBelowThePlaneSeesNothing) {
  draw_from(Vec3{0, -50, 0}, Vec3{0, -100, 100});
  EXPECT_EQ(pixels(), std::vector<uint32_t>(GRID_FRAME_W * GRID_FRAME_H, 0u));
}

}  // namespace
