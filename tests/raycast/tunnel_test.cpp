// The tunnel: its segment chain, which segment holds the camera, the two
// passes across the seams and the shading with distance.
#include "raycast/tunnel.h"

#include "raycast_fixture.h"

namespace {

// Tunnel tests add the derived textures and the tunnel to the base fixture and release the tunnel
// before the base tears down.
class Tunnel : public RaycastTest {
 protected:
  void SetUp() override {
    RaycastTest::SetUp();
    texture_build_derived();
    ASSERT_TRUE(tunnel_init());
  }
  void TearDown() override {
    tunnel_release();
    RaycastTest::TearDown();
  }
  // current_segment is set before the draw, because the draw only moves it forward from there.
  void draw_from(const Vec3& eye, const Vec3& target, int32_t segment = 0, float roll = 0.0f) {
    PlacedCamera pc;
    place_camera(pc, eye, target, roll);
    camera_to_view(&pc.camera, tunnel.view);
    tunnel.current_segment = segment;
    tunnel_draw();
  }
  // The point `distance` along a segment's axis; the directions are unit length, so the distance
  // is in world units.
  static Vec3 along(int32_t segment, float distance) {
    const TunnelSegment& s = tunnel_segments[segment];
    return Vec3{s.start.x + distance * s.dir.x, s.start.y + distance * s.dir.y,
                s.start.z + distance * s.dir.z};
  }
  const GridPoint& point(uint32_t c, uint32_t r) const { return tunnel.grid[r * GRID_W + c]; }
};

// Each chained segment's direction must be its raw integer direction normalised, and its point
// 1280 along must be the next segment's start.
TEST_F(Tunnel, SegmentsChainEndToStart) {
  const int raw[21][3] = {{0, 1, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1},
                          {3, 3, 1}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {2, 0, 1}, {1, 0, 1},
                          {2, 1, 2}, {1, 1, 1}, {0, 1, 1}, {0, 1, 3}, {1, 1, 3}, {1, 0, 3},
                          {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  for (int i = 0; i < TUNNEL_CHAINED; ++i) {
    const TunnelSegment& s = tunnel_segments[i];
    const double len = std::sqrt(double(s.dir.x) * s.dir.x + double(s.dir.y) * s.dir.y +
                                 double(s.dir.z) * s.dir.z);
    EXPECT_NEAR(len, 1.0, 2e-4) << i;
    const double raw_len =
        std::sqrt(raw[i][0] * raw[i][0] + raw[i][1] * raw[i][1] + raw[i][2] * raw[i][2]);
    EXPECT_NEAR(s.dir.x, raw[i][0] / raw_len, 2e-4) << i;
    EXPECT_NEAR(s.dir.y, raw[i][1] / raw_len, 2e-4) << i;
    EXPECT_NEAR(s.dir.z, raw[i][2] / raw_len, 2e-4) << i;
    const Vec3 end = along(i, 1280.0f), next = tunnel_segments[i + 1].start;
    EXPECT_NEAR(end.x, next.x, 0.01) << i;
    EXPECT_NEAR(end.y, next.y, 0.01) << i;
    EXPECT_NEAR(end.z, next.z, 0.01) << i;
  }
  // The last three segments are not chained: they start at fixed z values 1280 apart.
  EXPECT_EQ(tunnel_segments[21].start.z, -3000.0f);
  EXPECT_EQ(tunnel_segments[22].start.z, -1720.0f);
  EXPECT_EQ(tunnel_segments[23].start.z, -440.0f);
  EXPECT_EQ(tunnel.textures[0], tex_swirl);
  EXPECT_EQ(tunnel.textures[1], tex_swirl_bump);
  EXPECT_EQ(tunnel.textures[2], tex_tint_a);
  EXPECT_EQ(tunnel.textures[3], tex_tint_a_bump);
  // a second init builds the same chain
  const TunnelSegment s5 = tunnel_segments[5];
  ASSERT_TRUE(tunnel_init());
  EXPECT_EQ(std::memcmp(&s5, &tunnel_segments[5], sizeof s5), 0);
}

// With the eye on the axis, the radius-250 tube (c = -62500) is met at t = 250 / |D.xy|; the shade
// fits 32767 - 7000 t and reaches 0 at t = 32767 / 7000 ≈ 4.681, so the band from 4.67 to 4.69 is
// left unchecked for rounding.
TEST_F(Tunnel, OnTheAxisEveryRayHitsAndFadesOutAtFourPointSixEight) {
  // segment 19 runs along +z from z = -5560; segment 20 continues it
  draw_from(Vec3{0, 0, -5000}, Vec3{0, 0, -4000});
  ASSERT_EQ(tunnel.current_segment, 19);
  const SegmentFrame& f = tunnel.current;
  uint32_t lit = 0, dark = 0, beyond = 0;
  for (uint32_t r = 0; r < GRID_H; ++r)
    for (uint32_t c = 0; c < GRID_W; ++c) {
      const GridPoint& p = point(c, r);
      // the direction of this point, and the far root on the axis: 250 / |D.xy|
      const double dx = f.corner[0].x - f.eye.x + c * double(f.step_h.x) + r * double(f.step_w.x);
      // The column index scales step_h and the row index step_w from corner[0], rebuilding each
      // point's ray in double.
      const double dy = f.corner[0].y - f.eye.y + c * double(f.step_h.y) + r * double(f.step_w.y);
      const double t = 250.0 / std::sqrt(dx * dx + dy * dy);
      // Looking forward from inside segment 19, no hit lies behind its start; hits past z = -4280
      // are beyond its end and must carry the next segment's texture.
      ASSERT_NE(p.blend, TUNNEL_BEFORE_START) << c << "," << r;
      if (p.blend == TUNNEL_PAST_END) {
        ++beyond;
        EXPECT_EQ(p.second_tex, tunnel.next.texture);
      }
      if (t < 4.67) {
        EXPECT_NEAR(p.shade, 32767 - 7000 * t, 3.0) << c << "," << r;
      } else if (t > 4.69) {
        EXPECT_EQ(p.shade, 0) << c << "," << r;
      }
      lit += p.shade > 0;
      dark += p.shade == 0;
    }
  EXPECT_GT(lit, 500u);
  EXPECT_GT(dark, 50u);
  EXPECT_GT(beyond, 50u);
  // Central rays run nearly along the axis, so their t is large and they are dark, while a corner
  // ray meets the wall close by.
  EXPECT_EQ(at(160, 120), 0u);  // the far middle is black
  EXPECT_NE(at(2, 2), 0u);      // the near wall is not
}

// current_segment advances once the eye reaches its segment's end, by several segments in one draw
// if needed, and never goes back; -3 starts from the front of the table and 99 is brought back to
// 23.
TEST_F(Tunnel, CurrentSegmentOnlyMovesOnAndStaysInTheTable) {
  struct Case {
    const char* name;
    int32_t from;
    float z;  // eye on the straight stretch x = y = 0, looking along +z
    int32_t expected;
  } cases[] = {
      {"short of segment 19's end", 19, -4280.01f, 19},
      {"exactly at its end", 19, -4280.0f, 20},
      {"several at once", 2, -5000.0f, 19},
      {"from before the table", -3, -5000.0f, 19},
      {"never back", 21, -5000.0f, 21},
      {"past the last segment", 23, 2000.0f, 23},
      {"beyond the table", 99, -5000.0f, 23},
  };
  for (const auto& c : cases) {
    draw_from(Vec3{0, 0, c.z}, Vec3{0, 0, c.z + 100}, c.from);
    EXPECT_EQ(tunnel.current_segment, c.expected) << c.name;
  }
}

// tunnel_blend rounds va half to even and compares it with the span 0 to 2^24: below -0.5 is
// before the start, and 2^24 or above is past the end.
TEST_F(Tunnel, BlendMarksHitsBeforeTheStartAndFromTheFarEndOn) {
  struct Case {
    double va;
    int32_t expected;
  } cases[] = {
      {-1e30, TUNNEL_BEFORE_START},
      {-0.51, TUNNEL_BEFORE_START},
      {-0.5, 0},  // rounds to -0
      {0.0, 0},
      {16777215.49, 0},
      {16777215.5, TUNNEL_PAST_END},  // rounds (to even) onto the end
      {16777216.0, TUNNEL_PAST_END},  // exactly the end counts as beyond
      {1e30, TUNNEL_PAST_END},
      {INFINITY, TUNNEL_PAST_END},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnel_blend(c.va), c.expected) << c.va;
  // a hit exactly 1,280 along the axis lands on the far end
  SegmentFrame f{};
  f.valid = true;
  // With only the eye and c set, the eye at z = 1030 and the ray (250, 0, 250) meet radius 250 at
  // t = 1, at z = 1280, the segment length, which lands on the end.
  f.eye = Vec3{0, 0, 1030};
  f.c = -62500.0;
  const TunnelHit h = tunnel_intersect(f, Vec3{250, 0, 250});
  ASSERT_TRUE(h.hit);
  EXPECT_EQ(h.t, 1.0);
  EXPECT_EQ(tunnel_blend(h.va), TUNNEL_PAST_END);
}

TEST_F(Tunnel, IntersectionMissesWhatIsNotAheadOfTheEye) {
  struct Case {
    const char* name;
    Vec3 eye, dir;
    bool valid, hit;
    double t;
  } cases[] = {
      {"on the axis, sideways", {0, 0, 0}, {1, 0, 0}, true, true, 250.0},
      {"on the axis, half speed", {0, 0, 0}, {0, 0.5, 7}, true, true, 500.0},
      {"parallel to the axis", {10, 20, 0}, {0, 0, 1}, true, false, 0},
      {"outside, looking away", {300, 0, 0}, {1, 0, 0}, true, false, 0},
      {"outside, through the tube", {300, 0, 0}, {-1, 0, 0}, true, true, 550.0},
      {"outside, passing by", {300, 0, 0}, {0, 1, 0}, true, false, 0},
      {"no such segment", {0, 0, 0}, {1, 0, 0}, false, false, 0},
  };
  for (const auto& c : cases) {
    SegmentFrame f{};
    f.valid = c.valid;
    f.eye = c.eye;
    // c is |eye.xy|^2 - 250^2. Only x and y of the ray count: (0, 0.5, 7) reaches radius 250 at t
    // = 500. From x = 300 facing -x the roots are 50 and 550 and the far one is taken; facing +x
    // both roots are negative, and along +y there are none.
    f.c = double(c.eye.x) * c.eye.x + double(c.eye.y) * c.eye.y - 62500.0;
    const TunnelHit h = tunnel_intersect(f, c.dir);
    EXPECT_EQ(h.hit, c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(h.t, c.t, 1e-9) << c.name;
    }
  }
}

// Brightness 0 must give shade 0 everywhere and a black frame; 40000 must draw exactly as 32767
// does.
TEST_F(Tunnel, BrightnessZeroIsBlackAndAboveRangeIsFull) {
  tunnel.brightness = 0;
  draw_from(Vec3{0, 0, -5000}, Vec3{0, 0, -4000}, 19);
  EXPECT_EQ(pixels(), std::vector<uint32_t>(GRID_FRAME_W * GRID_FRAME_H, 0u));
  for (uint32_t i = 0; i < GRID_POINTS; ++i) ASSERT_EQ(tunnel.grid[i].shade, 0);

  tunnel.brightness = 32767;
  draw_from(Vec3{0, 0, -5000}, Vec3{0, 0, -4000}, 19);
  const std::vector<uint32_t> full = pixels();
  tunnel.brightness = 40000;
  draw_from(Vec3{0, 0, -5000}, Vec3{0, 0, -4000}, 19);
  EXPECT_EQ(pixels(), full);
}

// The roll of 90 degrees is stored in the view, yet the image must equal the unrolled one.
TEST_F(Tunnel, LooksFromEyeToTargetWithoutTheCameraRoll) {
  draw_from(along(19, 100.0f), Vec3{30, -20, -4000}, 19, 0.0f);
  const std::vector<uint32_t> upright = pixels();
  draw_from(along(19, 100.0f), Vec3{30, -20, -4000}, 19, 90.0f);
  EXPECT_EQ(tunnel.view.roll, 90.0f);
  EXPECT_EQ(pixels(), upright);
}

TEST_F(Tunnel, ViewsWithoutABasisAreBlack) {
  struct Case {
    const char* name;
    Vec3 eye, target;
  } cases[] = {
      {"straight up", {0, 0, -5000}, {0, 100, -5000}},
      {"straight down", {0, 0, -5000}, {0, -100, -5000}},
      {"eye on the target", {0, 0, -5000}, {0, 0, -5000}},
      {"not a number", {NAN, 0, -5000}, {0, 0, -4000}},
  };
  for (const auto& c : cases) {
    // A vertical, zero or NaN look direction leaves no basis; refilling with UNDRAWN first means
    // an all-zero result proves every pixel was written black, and the segment must stay at 19.
    fresh_frame(GRID_FRAME_W);
    draw_from(c.eye, c.target, 19);
    EXPECT_EQ(pixels(), std::vector<uint32_t>(GRID_FRAME_W * GRID_FRAME_H, 0u)) << c.name;
    EXPECT_EQ(tunnel.current_segment, 19) << c.name;
  }
}

// With no segment before 0 or after 23, points before the start or past the end fall back to the
// current segment's texture and copy their first coordinates into the second; at 300 looking back
// towards 200, segment 0's start is in view.
TEST_F(Tunnel, MissingNeighbourContinuesTheCurrentSegment) {
  struct Case {
    const char* name;
    int32_t segment;
    float at, towards;  // distances along the segment's axis
    int32_t blend;
  } cases[] = {
      {"before segment 0", 0, 300.0f, 200.0f, TUNNEL_BEFORE_START},
      {"past segment 23", 23, 1000.0f, 1100.0f, TUNNEL_PAST_END},
  };
  for (const auto& c : cases) {
    tunnel.current_segment = c.segment;
    draw_from(along(c.segment, c.at), along(c.segment, c.towards), c.segment);
    ASSERT_EQ(tunnel.current_segment, c.segment) << c.name;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < GRID_POINTS; ++i) {
      const GridPoint& p = tunnel.grid[i];
      if (p.blend != c.blend) continue;
      ++seen;
      EXPECT_EQ(p.second_tex, tunnel.current.texture) << c.name;
      EXPECT_EQ(p.second_u, p.first_u) << c.name;
      EXPECT_EQ(p.second_v, p.first_v) << c.name;
    }
    EXPECT_GT(seen, 50u) << c.name;
  }
}

// Near the end of segment 5 and facing along it, the bend into segment 6 brings a different
// texture, and any point with a second texture must carry segment 6's.
TEST_F(Tunnel, SeamAtABendTakesTheNextSegmentsTexture) {
  // near the end of segment 5, looking along it into the bend towards 6
  draw_from(along(5, 900.0f), along(5, 1000.0f), 5);
  ASSERT_EQ(tunnel.current_segment, 5);
  ASSERT_NE(tunnel.next.texture, tunnel.current.texture);
  uint32_t beyond = 0, mixed_corners = 0;
  for (uint32_t i = 0; i < GRID_POINTS; ++i) {
    const GridPoint& p = tunnel.grid[i];
    ASSERT_NE(p.blend, TUNNEL_BEFORE_START);
    if (p.blend == TUNNEL_PAST_END) ++beyond;
    if (p.second_tex != nullptr) {
      EXPECT_EQ(p.second_tex, tunnel.next.texture);
      mixed_corners += p.blend == 0;
    }
    ASSERT_GE(p.shade, 0);
    ASSERT_LE(p.shade, 32767);
  }
  EXPECT_GT(beyond, 20u);
  EXPECT_GT(mixed_corners, 10u);  // current-segment corners of seam blocks
}

}  // namespace
