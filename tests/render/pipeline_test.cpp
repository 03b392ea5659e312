// The pipeline and the clipper, with scenes built in memory: projection,
// lighting, environment coordinates, culling, dispatch, cuts and snaps, and
// coverage of clipped meshes.
#include <array>
#include <limits>

#include "render_fixture.h"

namespace {

struct Piece {
  Vertex v[3];
};
std::vector<Piece> recorded;
void fill_record(const Face& f, const Material&) {
  recorded.push_back(Piece{{*f.verts[0], *f.verts[1], *f.verts[2]}});
}

class PipelineTest : public RenderTest {
 protected:
  FillRoutine saved[FILL_KIND_COUNT];
  void SetUp() override {
    RenderTest::SetUp();
    std::copy(render_fill_table, render_fill_table + FILL_KIND_COUNT, saved);
    recorded.clear();
  }
  void TearDown() override {
    std::copy(saved, saved + FILL_KIND_COUNT, render_fill_table);
    RenderTest::TearDown();
  }
  static void route_all_fills(FillRoutine fill) {
    std::fill(render_fill_table, render_fill_table + FILL_KIND_COUNT, fill);
  }
  // The per-object state of an identity object seen by the identity camera.
  static void look_from_origin(TestScene& scene) {
    scene.install();
    RenderState& rs = render_state;
    rs.current_object = &scene.object;
    mat_identity(rs.object_to_camera);
    rs.object_to_camera.m[0] = rs.object_to_camera.m[5] = 256.0f;
    const float rows[2][3] = {{1, 0, 0}, {0, 1, 0}};
    std::copy(&rows[0][0], &rows[0][0] + 6, &rs.normal_rows[0][0]);
    for (size_t i = 0; i < scene.lights.size(); ++i) {
      rs.light_in_object[i] = Vec3{scene.lights[i].matrix.m[3], scene.lights[i].matrix.m[7],
                                   scene.lights[i].matrix.m[11]};
    }
  }
  int32_t drawn_pixels() const {
    return static_cast<int32_t>(
        width * height - std::count(pixels.begin(), pixels.begin() + width * height, BACKGROUND));
  }
};

constexpr int32_t ANY = std::numeric_limits<int32_t>::min() + 1;  // not checked

TEST_F(PipelineTest, ProjectionEdgesAndDepths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y, z;
    uint32_t clip;
    int32_t sx, sy;  // 16.16
    uint32_t depth;
  } cases[] = {
      {0, 0, 2, 0, 160 << 16, 120 << 16, 1u << 29},
      {0, 0, 1, CLIP_NEAR, 160 << 16, 120 << 16, 1u << 30},      // depth 1.0 is outside
      {0.5f, 0, -4, CLIP_NEAR, 192 << 16, 120 << 16, 1u << 28},  // behind: mirrored
      {1.25f, 0, 2, 0, 320 << 16, 120 << 16, 1u << 29},          // on the right edge: inside
      {1.2502f, 0, 2, CLIP_RIGHT, ANY, 120 << 16, 1u << 29},
      {-1.25f, 0, 2, 0, 0, 120 << 16, 1u << 29},
      {-1.2502f, 0, 2, CLIP_LEFT, ANY, 120 << 16, 1u << 29},
      {0, 0.9375f, 2, 0, 160 << 16, 0, 1u << 29},
      {0, 0.94f, 2, CLIP_TOP, 160 << 16, ANY, 1u << 29},
      {0, -0.9375f, 2, 0, 160 << 16, 240 << 16, 1u << 29},
      {0, -0.94f, 2, CLIP_BOTTOM, 160 << 16, ANY, 1u << 29},
      {0.1f, 0.3f, 3, 0, fx16(160 + 25.6 / 3), fx16(120 - 76.8 / 3), 357913941},  // 2^30 / 3
      // Far outside the 16.16 range: saturated, still flagged.
      {1000, -1000, 2, CLIP_RIGHT | CLIP_BOTTOM, INT32_MAX, INT32_MAX, 1u << 29},
      {-1000, 1000, 2, CLIP_LEFT | CLIP_TOP, INT32_MIN, INT32_MIN, 1u << 29},
      // Camera depth 0: no projection, but defined fields and the near bit.
      {0, 0, 0, CLIP_NEAR, 160 << 16, 120 << 16, UINT32_MAX},
      {1, 0, 0, CLIP_NEAR | CLIP_RIGHT, INT32_MAX, 120 << 16, UINT32_MAX},
      // Not a number or infinite: outside every plane.
      {nan, 0, 2, 0x3E, 0, 0, 0},
      {0, inf, 2, 0x3E, 0, 0, 0},
      {0, 0, -inf, 0x3E, 0, 0, 0},
  };
  TestScene scene;
  look_from_origin(scene);
  for (const Case& c : cases) {
    Vertex v{};
    v.position = Vec3{c.x, c.y, c.z};
    v.flags = VF_FRONT | VF_LIT;
    project_vertex(v);
    EXPECT_EQ(v.flags, VF_FRONT | VF_LIT | c.clip) << c.x << "," << c.y << "," << c.z;
    if (c.sx != ANY) {
      EXPECT_EQ(v.screen_x, c.sx) << c.x << "," << c.y << "," << c.z;
    }
    if (c.sy != ANY) {
      EXPECT_EQ(v.screen_y, c.sy) << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_EQ(v.depth, c.depth) << c.x << "," << c.y << "," << c.z;
  }
}

TEST_F(PipelineTest, PointLightsWithoutAmbientClampAt254) {
  struct Case {
    const char* what;
    std::vector<std::array<float, 6>> lights;  // position, colour
    double r, g, b;
  } cases[] = {
      {"one white light head-on", {{0, 0, -2, 1, 1, 1}}, 127, 127, 127},
      {"distance does not matter", {{0, 0, -4, 1, 1, 1}}, 127, 127, 127},
      {"two reach the ceiling", {{0, 0, -2, 1, 1, 1}, {0, 0, -4, 1, 1, 1}}, 254, 254, 254},
      {"three stay at the ceiling",
       {{0, 0, -2, 1, 1, 1}, {0, 0, -4, 1, 1, 1}, {0, 0, -1, 1, 1, 1}},
       254,
       254,
       254},
      {"behind the surface: black", {{0, 0, 2, 1, 1, 1}}, 0, 0, 0},
      {"coloured", {{0, 0, -2, 1, 0.5f, 0.25f}}, 127, 63.5, 31.75},
      {"no lights: black", {}, 0, 0, 0},
      {"a negative light subtracts nothing below zero",
       {{0, 0, 2, 1, 1, 1}, {0, 0, -2, 0.5f, 0, 1}},
       63.5,
       0,
       127},
  };
  for (const Case& c : cases) {
    TestScene scene;
    for (const auto& l : c.lights) scene.light(l[0], l[1], l[2], l[3], l[4], l[5]);
    look_from_origin(scene);
    Vertex v{};
    v.normal = Vec3{0, 0, -127};
    light_vertex(v);
    EXPECT_EQ(v.red, fx16(c.r)) << c.what;
    EXPECT_EQ(v.green, fx16(c.g)) << c.what;
    EXPECT_EQ(v.blue, fx16(c.b)) << c.what;
  }
}

TEST_F(PipelineTest, EnvironmentCoordinatesFollowTheCameraSpaceNormal) {
  struct Case {
    Vec3 normal;
    double u, v;
  } cases[] = {
      {{0, 0, -127}, 128, 128},  // facing the viewer: the centre
      {{127, 0, 0}, 255, 128},  {{-127, 0, 0}, 1, 128},
      {{0, 127, 0}, 128, 255},  // turned up: v grows
      {{0, -127, 0}, 128, 1},
  };
  TestScene scene;
  look_from_origin(scene);
  for (const Case& c : cases) {
    Vertex v{};
    v.normal = c.normal;
    envmap_vertex(v);
    EXPECT_EQ(v.env_u, fx16(c.u));
    EXPECT_EQ(v.env_v, fx16(c.v));
  }
}

// A quad facing the camera at depth z, over pixels about (100..200, 80..160).
void quad(TestScene& s, float z, uint32_t flags = VF_LIT) {
  const float hx = 50.0f / 256 * z, hy = 40.0f / 256 * z;
  s.vertex(-hx, hy, z, flags);
  s.vertex(hx, hy, z, flags);
  s.vertex(hx, -hy, z, flags);
  s.vertex(-hx, -hy, z, flags);
  s.face(0, 2, 1);  // normals towards the camera
  s.face(0, 3, 2);
  s.flat_vertex_normals();
  s.light(0, 0, 0);
}

TEST_F(PipelineTest, NodesDecideWhatIsDrawn) {
  struct Case {
    bool has_node;
    uint32_t node_flags;
    bool drawn;
  } cases[] = {{false, 0, true}, {true, NODE_VISIBLE, true}, {true, 0, false}};
  for (const Case& c : cases) {
    clear(BACKGROUND);
    TestScene scene;
    quad(scene, 5);
    scene.node.flags = c.node_flags;
    scene.object.node = c.has_node ? &scene.node : nullptr;
    for (Vertex& v : scene.verts) v.screen_x = 12345;
    scene.install();
    render_draw();
    EXPECT_EQ(drawn_pixels() > 0, c.drawn);
    EXPECT_EQ(scene.verts[0].screen_x != 12345, c.drawn) << "vertex fields of a hidden object";
  }
}

TEST_F(PipelineTest, BoxCullRejectsOnlyObjectsWhollyBeyondOnePlane) {
  struct Case {
    const char* what;
    float dx, dz;  // where the quad is moved
    bool culled;
  } cases[] = {
      {"in view", 0, 0, false},
      {"wholly left", -40, 0, true},
      {"wholly right", 40, 0, true},
      {"partly left", -4, 0, false},
      {"wholly behind the camera", 0, -10, true},
      {"behind and beside: mirrored corners still reject", -40, -10, true},
  };
  for (const Case& c : cases) {
    clear(BACKGROUND);
    TestScene scene;
    quad(scene, 5);
    for (Vertex& v : scene.verts) {
      v.position.x += c.dx;
      v.position.z += c.dz;
      v.flags |= 0x3F;  // the cull leaves them as they are
    }
    scene.install();
    render_draw();
    EXPECT_EQ((scene.verts[0].flags & 0x3F) == 0x3F, c.culled) << c.what;
    if (c.culled) {
      EXPECT_EQ(drawn_pixels(), 0) << c.what;
    }
  }
  // A box around the camera is never rejected.
  clear(BACKGROUND);
  TestScene around;
  quad(around, 5);
  around.vertex(0, 0, -5);
  around.install();
  render_draw();
  EXPECT_GT(drawn_pixels(), 0);
}

TEST_F(PipelineTest, BackFacesAndEdgeOnFacesAreSkippedBeforeProjection) {
  TestScene scene;
  quad(scene, 5);
  scene.vertex(1, -1, 5);  // 4: used only by the edge-on face
  scene.vertex(1, -1, 9);  // 5
  scene.vertex(0, 1, 7);   // 6: used only by the back face
  scene.face(4, 5, 4);     // degenerate: zero normal, d = 0
  scene.face(0, 6, 1);     // pointing away
  scene.faces.back().normal = Vec3{0, 0, 127};
  for (Vertex& v : scene.verts) v.screen_x = 777;
  scene.install();
  route_all_fills(fill_record);
  render_draw();
  EXPECT_EQ(recorded.size(), 2u);  // the quad's two faces
  EXPECT_EQ(scene.verts[4].screen_x, 777) << "projected for an edge-on face";
  EXPECT_EQ(scene.verts[6].screen_x, 777) << "projected for a back face";
  EXPECT_FALSE(scene.faces[2].flags & VF_FRONT);
  EXPECT_FALSE(scene.faces[3].flags & VF_FRONT);
}

TEST_F(PipelineTest, EqualDepthLetsTheLaterSurfaceWin) {
  TestScene first, second;
  for (TestScene* s : {&first, &second}) {
    quad(*s, 5, 0);  // unlit: the fill takes the colours as they are
    s->install();
  }
  for (Vertex& v : first.verts) v.red = fx16(200);
  for (Vertex& v : second.verts) v.blue = fx16(100);
  first.object.next = &second.object;
  render_scene.objects = &first.object;
  render_draw();
  EXPECT_EQ(px(150, 120), 0x000064u);
  EXPECT_EQ(depth_at(150, 120), second.verts[0].depth);
}

// The depth buffer is cleared only where the last frame drew: a far quad
// drawn after a near one elsewhere must come out as on a fresh renderer,
// also across the rows where the near one was.
TEST_F(PipelineTest, EveryFrameStartsFromAnEmptyDepthBuffer) {
  TestScene near_quad, far_quad;
  quad(near_quad, 5, 0);
  quad(far_quad, 8, 0);
  for (Vertex& v : near_quad.verts) v.position.y += 1.0f;  // about 51 rows up
  for (Vertex& v : far_quad.verts) v.red = fx16(200);
  near_quad.install();
  render_draw();
  ASSERT_GT(drawn_pixels(), 0);
  std::fill(pixels.begin(), pixels.begin() + width * height, BACKGROUND);
  far_quad.install();
  render_draw();
  const std::vector<uint32_t> after_near(pixels.begin(), pixels.begin() + width * height);
  const std::vector<uint32_t> depths(render_state.depth_buffer, render_state.depth_buffer + width * height);

  use_screen(width, height);
  far_quad.install();
  render_draw();
  EXPECT_EQ(after_near, std::vector<uint32_t>(pixels.begin(), pixels.begin() + width * height));
  EXPECT_EQ(depths, std::vector<uint32_t>(render_state.depth_buffer, render_state.depth_buffer + width * height));
  EXPECT_EQ(px(160, 90), 0xC80000u) << "the far quad where the near one was";
  EXPECT_EQ(depth_at(160, 60), 0u) << "above the far quad";
}

TEST_F(PipelineTest, NothingIsDrawnWithoutCameraBuffersOrMatchingFrame) {
  TestScene scene;
  quad(scene, 5);
  scene.install();
  render_scene.cameras = nullptr;
  render_draw();
  EXPECT_EQ(drawn_pixels(), 0);
  render_scene.cameras = &scene.camera;
  frame.width = 160;  // a frame of another size than render_init's
  render_draw();
  frame.width = 320;
  EXPECT_EQ(drawn_pixels(), 0);
  render_draw();
  EXPECT_GT(drawn_pixels(), 0);
}

TEST(RenderInit, SizesItCannotAddressFail) {
  machine_init();
  struct Case {
    int32_t w, h;
    bool ok;
  } cases[] = {{320, 240, true}, {320, 960, true}, {320, 961, false}, {0, 240, false},
               {320, 0, false},  {-4, 4, false},   {40000, 2, false}};
  for (const Case& c : cases) {
    last_error = 0;
    EXPECT_EQ(render_init(c.w, c.h), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(render_state.depth_buffer != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(last_error, ERR_RENDER_SIZE);
    }
    if (c.ok) {
      EXPECT_EQ(render_state.row_offsets[959], 959u * static_cast<uint32_t>(c.w) * 4);
      EXPECT_EQ(render_state.center_x, static_cast<float>(c.w / 2));
    }
    render_release();
    render_release();
  }
  // The cameras' scales come from the widest 4:3 part: a wide screen sees
  // the same vertical view as a 4:3 one of its height.
  const Case views[] = {{320, 240, true}, {432, 240, true}, {1728, 960, true}, {640, 360, true},
                        {320, 960, true}, {100, 240, true}, {4, 4, true}};
  const int32_t view_width[] = {320, 320, 1280, 480, 320, 100, 4};
  for (size_t i = 0; i < std::size(views); ++i) {
    ASSERT_TRUE(render_init(views[i].w, views[i].h));
    EXPECT_EQ(render_state.view_width, view_width[i]) << views[i].w << "x" << views[i].h;
    render_release();
  }
  // The heap's own failure leaves nothing held.
  EXPECT_FALSE(render_init(32767, 960));
  EXPECT_EQ(render_state.depth_buffer, nullptr);
  EXPECT_EQ(last_error, ERR_NO_MEMORY);
}

// --- clipping

// A face from three camera-space points, drawn through the pipeline.
struct OneFace : TestScene {
  OneFace(Vec3 a, Vec3 b, Vec3 c) {
    vertex(a.x, a.y, a.z);
    vertex(b.x, b.y, b.z);
    vertex(c.x, c.y, c.z);
    Face& f = face(0, 1, 2);
    if (-(a.x * f.normal.x + a.y * f.normal.y + a.z * f.normal.z) <= 0) {
      faces.pop_back();
      face(0, 2, 1);
    }
    flat_vertex_normals();
    light(0, 0, 0);
    install();
  }
};

bool same_place(const Vertex& a, const Vertex& b) {
  return a.screen_x == b.screen_x && a.screen_y == b.screen_y && a.depth == b.depth;
}

TEST_F(PipelineTest, NearCutMakesOneOrTwoTrianglesOnThePlane) {
  route_all_fills(fill_record);
  struct Case {
    const char* what;
    Vec3 a, b, c;
    size_t pieces;
  } cases[] = {
      {"one corner beyond the near plane", {0, 0.5f, 0.5f}, {-1, -0.5f, 3}, {1, -0.5f, 3}, 2},
      {"two corners beyond the near plane",
       {0, 0.5f, 3},
       {-0.2f, -0.5f, 0.5f},
       {0.2f, -0.5f, 0.5f},
       1},
      {"a corner at depth 0", {0, 0.5f, 0}, {-1, -0.5f, 3}, {1, -0.5f, 3}, 2},
      {"a corner behind the camera", {0, 0.3f, -3}, {-0.3f, -0.2f, 3}, {0.3f, -0.2f, 3}, 2},
  };
  for (const Case& c : cases) {
    recorded.clear();
    OneFace scene(c.a, c.b, c.c);
    render_draw();
    ASSERT_EQ(recorded.size(), c.pieces) << c.what;
    int32_t on_plane = 0;
    for (const Piece& p : recorded) {
      for (const Vertex& v : p.v) {
        EXPECT_EQ(v.flags & 0x3E, 0u) << c.what;
        if (v.inv_z == 1.0f) {
          EXPECT_EQ(v.depth, 1u << 30) << c.what;
          ++on_plane;
        }
      }
    }
    EXPECT_GE(on_plane, 2) << c.what;
    if (c.pieces == 2) {  // (o0, o1, o2) then (o2, o3, o0): they share o2-o0
      EXPECT_TRUE(same_place(recorded[1].v[0], recorded[0].v[2])) << c.what;
      EXPECT_TRUE(same_place(recorded[1].v[2], recorded[0].v[0])) << c.what;
    }
  }
}

TEST_F(PipelineTest, CutTextureCoordinatesFollowTheSurfaceNotTheScreen) {
  // The edge from depth 0.5 (u = 0) to depth 3 (u = 1.0) meets the near
  // plane 0.8 of the way from its far end: u = 0.2 there. Screen-space
  // interpolation would give a very different value.
  route_all_fills(fill_record);
  OneFace scene({0, 0.5f, 0.5f}, {-1, -0.5f, 3}, {1, -0.5f, 3});
  for (Vertex& v : scene.verts) v.tex_u = v.position.z < 1 ? 0 : 65536;
  render_draw();
  std::vector<int32_t> cut_u;
  for (const Piece& p : recorded) {
    for (const Vertex& v : p.v) {
      if (v.inv_z == 1.0f) cut_u.push_back(v.tex_u);
    }
  }
  ASSERT_FALSE(cut_u.empty());
  for (int32_t u : cut_u) EXPECT_NEAR(u, 13107, 1);
}

TEST_F(PipelineTest, BottomCutSnapsACornerPastTheRightEdgeOntoTheCorner) {
  // The right plane has already been handled for this face (its bits are
  // clear), but the edge from A to B meets the bottom edge at x = 321: the
  // new vertex is forced to exactly (320, 240).
  route_all_fills(fill_record);
  auto at = [](double sx, double sy) {
    const float z = 2;
    return Vec3{static_cast<float>((sx - 160) * z / 256), static_cast<float>((120 - sy) * z / 256),
                z};
  };
  OneFace scene(at(311, 230), at(341, 260), at(300, 200));
  RenderState& rs = render_state;
  render_draw();  // sets the per-object state
  recorded.clear();
  for (Vertex& v : scene.verts) {
    v.flags &= ~0x3Eu;
    project_vertex(v);
    v.flags &= ~CLIP_RIGHT;
  }
  Face& f = scene.faces[0];
  f.flags = (f.flags & ~0x3Eu) | CLIP_BOTTOM;
  ASSERT_EQ(rs.current_object, &scene.object);
  draw_face(f);
  bool corner = false;
  for (const Piece& p : recorded) {
    for (const Vertex& v : p.v) {
      EXPECT_LE(v.screen_x, 320 << 16);
      EXPECT_LE(v.screen_y, 240 << 16);
      corner |= v.screen_x == 320 << 16 && v.screen_y == 240 << 16;
    }
  }
  EXPECT_FALSE(recorded.empty());
  EXPECT_TRUE(corner);
}

TEST_F(PipelineTest, FacesWithBrokenPositionsAreDroppedAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    clear(BACKGROUND);
    TestScene scene;
    quad(scene, 5);
    scene.vertex(bad, 0, 5);  // 4
    scene.vertex(0, bad, 5);  // 5
    scene.face(4, 1, 2);
    scene.faces.back().normal = Vec3{0, 0, -127};
    scene.face(4, 5, 2);
    scene.faces.back().normal = Vec3{0, 0, -127};
    scene.install();
    route_all_fills(fill_record);
    render_draw();
    EXPECT_EQ(recorded.size(), 2u) << bad;  // the quad alone
    recorded.clear();
    route_all_fills(fill_gouraud);
    render_draw();
    EXPECT_GT(drawn_pixels(), 0);
  }
}

// --- coverage: tiling meshes through every plane, each pixel written once.

TEST_F(PipelineTest, ClippedMeshesCoverTheScreenExactlyOnce) {
  // Rectangles at depth 256 (screen = 160 + x, 120 - y) reaching past some
  // or all of the four screen edges.
  std::mt19937 rng(5);
  route_all_fills(fill_count);
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    std::uniform_real_distribution<double> xs(-260, 260), ys(-200, 200);
    double x0 = xs(rng), x1 = xs(rng), y0 = ys(rng), y1 = ys(rng);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (seed % 4 == 0) x0 = -300, x1 = 300, y0 = -250, y1 = 250;
    const float z = 256;
    TestScene scene;
    const GridMesh mesh(1 + static_cast<int>(rng() % 7), 1 + static_cast<int>(rng() % 7), seed);
    scene.rectangle(mesh, Vec3{static_cast<float>(x0), static_cast<float>(y1), z},
                    Vec3{static_cast<float>(x1), static_cast<float>(y1), z},
                    Vec3{static_cast<float>(x0), static_cast<float>(y0), z});
    scene.install();
    clear(0);
    render_draw();
    auto screen_ceil = [](double v, int32_t limit) {
      return std::clamp(ceil16(fx16(std::clamp(v, 0.0, static_cast<double>(limit)))), 0, limit);
    };
    const int32_t cx0 = screen_ceil(160 + static_cast<double>(static_cast<float>(x0)), 320);
    const int32_t cx1 = screen_ceil(160 + static_cast<double>(static_cast<float>(x1)), 320);
    const int32_t cy0 = screen_ceil(120 - static_cast<double>(static_cast<float>(y1)), 240);
    const int32_t cy1 = screen_ceil(120 - static_cast<double>(static_cast<float>(y0)), 240);
    int32_t wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const bool in = x >= cx0 && x < cx1 && y >= cy0 && y < cy1;
        wrong += px(x, y) != (in ? 1u : 0u);
      }
    }
    ASSERT_EQ(wrong, 0) << "seed " << seed << " x " << x0 << ".." << x1 << " y " << y0 << ".."
                        << y1;
  }
}

TEST_F(PipelineTest, FloorThroughTheNearPlaneIsCoveredOnce) {
  // A floor 0.25 below the eye from depth 0.25 to 64, far wider than the
  // view: cut by the near, left and right planes. Its far edge lies on row
  // 121, the near plane's line on row 184.
  route_all_fills(fill_count);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    for (float side : {-0.25f, 0.25f}) {  // floor, then ceiling (top plane)
      TestScene scene;
      const GridMesh mesh(2 + static_cast<int>(seed % 5), 2 + static_cast<int>(seed % 7), seed);
      scene.rectangle(mesh, Vec3{-50, side, 0.25f}, Vec3{50, side, 0.25f}, Vec3{-50, side, 64});
      scene.install();
      clear(0);
      render_draw();
      for (int32_t y = 0; y < height; ++y) {
        const int32_t row = side < 0 ? y : height - 1 - y;  // the ceiling mirrors the rows
        // The near line may round either way: its row is left open, and the
        // ceiling's (its first row) too.
        const bool full = row >= 121 && row <= (side < 0 ? 183 : 182);
        const bool empty = row < 121 || row > 184;
        for (int32_t x = 0; x < width; ++x) {
          ASSERT_LE(px(x, y), 1u) << "seed " << seed << " at " << x << "," << y;
          if (full) {
            ASSERT_EQ(px(x, y), 1u) << "seed " << seed << " at " << x << "," << y;
          }
          if (empty) {
            ASSERT_EQ(px(x, y), 0u) << "seed " << seed << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// --- safety: scenes full of bad numbers never write outside the frame or
// the depth buffer (guard pixels behind the frame, the heap's own checker,
// and the sanitizers in the sanitizer build).

float wild_value(std::mt19937& rng) {
  const float special[] = {0.0f,
                           1.0f,
                           -1.0f,
                           1e-30f,
                           -1e-30f,
                           1e6f,
                           -1e6f,
                           3e38f,
                           -3e38f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  if (rng() % 10 == 0) return special[rng() % 12];
  return std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng);
}

TEST_F(PipelineTest, WildScenesStayInsideTheBuffers) {
  std::vector<uint32_t> texture(65536, 0x808080);
  std::mt19937 rng(99);
  int64_t drawn_total = 0;  // the wild scenes do reach the fills
  for (int seed = 0; seed < 60; ++seed) {
    for (FillKind fill : {FILL_TEXTURED_GOURAUD, FILL_GOURAUD, FILL_ENVMAP}) {
      TestScene scene(fill);
      scene.material.texture = scene.material.env_texture = texture.data();
      scene.material.tex_log2_width = scene.material.tex_log2_height = 8;
      for (int i = 0; i < 90; ++i) {
        Vertex& v = scene.vertex(wild_value(rng), wild_value(rng), wild_value(rng) + 8,
                                 VF_LIT | (rng() % 2 ? VF_ENVMAP : 0));
        v.normal = Vec3{wild_value(rng), wild_value(rng), wild_value(rng)};
        v.tex_u = static_cast<int32_t>(rng());
        v.tex_v = static_cast<int32_t>(rng());
      }
      for (int i = 0; i < 150; ++i) {
        Face& f = scene.face(rng() % 90, rng() % 90, rng() % 90);
        if (rng() % 3 == 0) f.normal = Vec3{wild_value(rng), wild_value(rng), wild_value(rng)};
      }
      scene.light(wild_value(rng), wild_value(rng), wild_value(rng));
      scene.light(0, 5, -5);
      scene.install();
      // A broken box (from a broken mesh) culls the object: mostly keep a
      // sane one so that the wild vertices reach the clipper and the fills.
      const float sane[6] = {1e3f, -1e3f, 1e3f, -1e3f, 1e3f, -1e3f};
      std::copy(sane, sane + 6, scene.object.bbox);
      if (rng() % 8 == 0) std::fill(scene.object.bbox, scene.object.bbox + 6, wild_value(rng));
      clear(BACKGROUND);
      render_draw();
      drawn_total += drawn_pixels();
      for (int32_t i = 0; i < GUARD_PIXELS; ++i) {
        ASSERT_EQ(pixels[static_cast<size_t>(width * height + i)], GUARD) << "seed " << seed;
      }
      const char* reason = nullptr;
      ASSERT_TRUE(heap_check(HEAP_HIGH, &reason)) << "seed " << seed << ": " << reason;
    }
  }
  EXPECT_GT(drawn_total, 180 * 76800 / 4);
}

}  // namespace
