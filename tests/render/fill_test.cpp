// The fill routines and their shared edge walker, driven directly with
// projected vertices.
#include "render/fill.h"

#include <cstring>

#include "render_fixture.h"

namespace {

using FillTest = RenderTest;

// Draws every triangle of a mesh laid over the screen rectangle
// [x0, x1] x [y0, y1] with `fill`.
void draw_mesh(const GridMesh& mesh, double x0, double y0, double x1, double y1, FillRoutine fill,
               const Material& material, uint32_t colour) {
  std::vector<Vertex> verts(mesh.points());
  for (size_t i = 0; i < mesh.points(); ++i) {
    verts[i] = screen_vertex(x0 + (x1 - x0) * mesh.s[i], y0 + (y1 - y0) * mesh.t[i], 1u << 28,
                             (colour >> 16) & 255, (colour >> 8) & 255, colour & 255);
  }
  for (size_t k = 0; k < mesh.triangles(); ++k) {
    Face f = face_of(&verts[mesh.tris[3 * k]], &verts[mesh.tris[3 * k + 1]],
                     &verts[mesh.tris[3 * k + 2]]);
    fill(f, material);
  }
}

// Covered = sample point in [ceil(x0), ceil(x1)) x [ceil(y0), ceil(y1)).
bool inside(int32_t x, int32_t y, double x0, double y0, double x1, double y1) {
  return x >= ceil16(fx16(x0)) && x < ceil16(fx16(x1)) && y >= ceil16(fx16(y0)) &&
         y < ceil16(fx16(y1));
}

TEST_F(FillTest, RandomMeshesCoverTheirRectangleExactlyOnce) {
  std::mt19937 rng(7);
  const Material plain{};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::uniform_real_distribution<double> xs(0.0, 320.0), ys(0.0, 240.0);
    double x0 = xs(rng), x1 = xs(rng), y0 = ys(rng), y1 = ys(rng);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (seed % 5 == 0) x0 = 0, x1 = 320, y0 = 0, y1 = 240;  // the screen's own edges
    const GridMesh mesh(1 + static_cast<int>(rng() % 9), 1 + static_cast<int>(rng() % 9), seed);

    clear(0);
    draw_mesh(mesh, x0, y0, x1, y1, fill_count, plain, 0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const bool bad = px(x, y) != (inside(x, y, x0, y0, x1, y1) ? 1u : 0u);
        if (bad && wrong < 12) ADD_FAILURE() << x << "," << y << " count " << px(x, y);
        wrong += bad;
      }
    }
    ASSERT_EQ(wrong, 0) << "seed " << seed << " rect " << x0 << "," << y0 << " " << x1 << "," << y1;

    clear(BACKGROUND);
    draw_mesh(mesh, x0, y0, x1, y1, fill_gouraud, plain, 0x405060);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        wrong += px(x, y) != (inside(x, y, x0, y0, x1, y1) ? 0x405060u : BACKGROUND);
      }
    }
    ASSERT_EQ(wrong, 0) << "seed " << seed;
  }
}

// Rows drawn by one triangle, as a bit mask.
uint64_t rows_drawn(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  uint64_t rows = 0;
  for (int32_t y = 0; y < height && y < 64; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (pixels[static_cast<size_t>(y * width + x)] != 0) rows |= uint64_t{1} << y;
    }
  }
  return rows;
}

TEST_F(FillTest, CornersRoundingToOneRowDrawOnlyTheOtherHalf) {
  struct Case {
    const char* what;
    double y_top, y_mid, y_bot;
    uint64_t rows;
  } cases[] = {
      {"all three in one row", 10.2, 10.5, 10.9, 0},
      {"middle and bottom together: upper half", 7.5, 10.2, 10.9, 0b111 << 8},
      {"top and middle together: lower half", 10.1, 10.7, 13.5, 0b111 << 11},
      {"flat top on exact rows", 3.0, 3.0, 7.0, 0b1111 << 3},
  };
  for (const Case& c : cases) {
    clear(0);
    Vertex a = screen_vertex(10.3, c.y_top), b = screen_vertex(40.6, c.y_mid),
           d = screen_vertex(2.2, c.y_bot);
    Face f = face_of(&a, &b, &d);
    fill_count(f, Material{});
    EXPECT_EQ(rows_drawn(pixels, width, height), c.rows) << c.what;
  }
}

TEST_F(FillTest, ScreenEdgesAreCoveredOnceAndNeverPassed) {
  // Triangle sets that tile the whole screen with corners on its edges:
  // every pixel exactly once, nothing past column 319 or row 239 (the
  // fixture checks the guards behind the frame and the heap).
  struct Tiling {
    const char* what;
    std::vector<double> xy;  // six numbers per triangle
  } tilings[] = {
      {"diagonal down", {0, 0, 320, 0, 320, 240, 0, 0, 320, 240, 0, 240}},
      {"diagonal up", {0, 240, 320, 0, 320, 240, 0, 240, 0, 0, 320, 0}},
      {"fan", {0,   0,   320, 0,   100.3, 120.7, 320, 0,   320, 240, 100.3, 120.7,
               320, 240, 0,   240, 100.3, 120.7, 0,   240, 0,   0,   100.3, 120.7}},
  };
  for (const Tiling& t : tilings) {
    clear(0);
    for (size_t k = 0; k + 6 <= t.xy.size(); k += 6) {
      Vertex a = screen_vertex(t.xy[k], t.xy[k + 1]), b = screen_vertex(t.xy[k + 2], t.xy[k + 3]),
             d = screen_vertex(t.xy[k + 4], t.xy[k + 5]);
      Face f = face_of(&a, &b, &d);
      fill_count(f, Material{});
    }
    EXPECT_EQ(std::count(pixels.begin(), pixels.begin() + width * height, 1u), width * height)
        << t.what;
  }
  // The bottom-right pixel alone.
  clear(0);
  Vertex a = screen_vertex(319, 239), b = screen_vertex(320, 239), d = screen_vertex(320, 240);
  Face f = face_of(&a, &b, &d);
  fill_count(f, Material{});
  EXPECT_EQ(px(319, 239), 1u);
  EXPECT_EQ(std::count(pixels.begin(), pixels.begin() + width * height, 1u), 1);
}

TEST_F(FillTest, CornersOffTheScreenAreNotDrawn) {
  const double bad[][2] = {{-0.5, 10},   {10, -0.5},   {320.01, 10},
                           {10, 240.01}, {-40000, 10}, {40000, 40000}};
  for (const auto& p : bad) {
    clear(0);
    Vertex a = screen_vertex(p[0], p[1]), b = screen_vertex(100, 200), d = screen_vertex(200, 20);
    Face f = face_of(&a, &b, &d);
    fill_count(f, Material{});
    fill_gouraud(f, Material{});
    EXPECT_EQ(rows_drawn(pixels, width, height), 0u) << p[0] << "," << p[1];
  }
}

TEST_F(FillTest, SliverWithoutGradientTakesTheLongEdgeValues) {
  // The middle corner lies less than two pixels beside the long edge, so
  // there is no horizontal gradient: a pixel takes the long edge's colour of
  // its row, although the middle corner's colour is far from it (a gradient
  // over a width of one pixel would move it by about 100 per pixel).
  const double ty = 10.5, by = 80.5, t_red = 0, b_red = 140;
  Vertex a = screen_vertex(50.2, ty, 1u << 28, t_red, 0, 0);
  Vertex b = screen_vertex(51.4, 40.5, 1u << 28, 250, 0, 0);
  Vertex d = screen_vertex(50.6, by, 1u << 28, b_red, 0, 0);
  Face f = face_of(&a, &b, &d);
  clear(BACKGROUND);
  fill_gouraud(f, Material{});
  int32_t drawn = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (px(x, y) == BACKGROUND) continue;
      ++drawn;
      const double on_long_edge = t_red + (b_red - t_red) * (y - ty) / (by - ty);
      EXPECT_NEAR(static_cast<double>(px(x, y) >> 16), on_long_edge, 1.0) << x << "," << y;
    }
  }
  EXPECT_GE(drawn, 20);
}

TEST_F(FillTest, DepthTestPassesOnEqualAndStepsPastFailedPixels) {
  // A horizontal colour ramp drawn twice: over an empty buffer, and over a
  // buffer with a nearer band in the middle of every row.
  Vertex a = screen_vertex(10, 10, 5000, 0, 0, 0), b = screen_vertex(300, 10, 5000, 250, 120, 0),
         d = screen_vertex(10, 200, 5000, 0, 0, 250);
  Face f = face_of(&a, &b, &d);
  clear(BACKGROUND);
  fill_gouraud(f, Material{});
  const std::vector<uint32_t> reference(pixels.begin(), pixels.begin() + width * height);

  clear(BACKGROUND);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 60; x < 90; ++x) depth_at(x, y) = 5001;    // nearer: fails
    for (int32_t x = 100; x < 130; ++x) depth_at(x, y) = 5000;  // equal: passes
  }
  fill_gouraud(f, Material{});
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool blocked = x >= 60 && x < 90;
      const uint32_t want = blocked ? BACKGROUND : reference[static_cast<size_t>(y * width + x)];
      ASSERT_EQ(px(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(depth_at(70, 50), 5001u);
  EXPECT_EQ(depth_at(140, 50), 5000u);

  // Equal depth: the later triangle wins.
  Vertex e = screen_vertex(10, 10, 5000, 9, 9, 9), g = screen_vertex(300, 10, 5000, 9, 9, 9),
         h = screen_vertex(10, 200, 5000, 9, 9, 9);
  Face later = face_of(&e, &g, &h);
  fill_gouraud(later, Material{});
  EXPECT_EQ(px(20, 20), 0x090909u);
  EXPECT_EQ(px(100, 50), 0x090909u);
}

// A texture whose every texel names its own position.
std::vector<uint32_t> coded_texture() {
  std::vector<uint32_t> tex(65536);
  for (uint32_t i = 0; i < tex.size(); ++i) tex[i] = ((i & 0xFF) << 16) | (i & 0xFF00) | 0x80;
  return tex;
}

// The colour a small flat triangle gets from the textured or environment
// fill with all three corners at one texture coordinate.
uint32_t flat_sample(FillRoutine fill, const Material& m, int32_t u, int32_t v, double light) {
  Vertex c[3] = {screen_vertex(10, 10, 100, light, light, light),
                 screen_vertex(20, 10, 100, light, light, light),
                 screen_vertex(10, 20, 100, light, light, light)};
  for (Vertex& x : c) {
    x.tex_u = x.env_u = u;
    x.tex_v = x.env_v = v;
  }
  Face f = face_of(&c[0], &c[1], &c[2]);
  std::fill(frame.pixels, frame.pixels + frame.pixel_count, BACKGROUND);
  std::fill(render_state.depth_buffer, render_state.depth_buffer + frame.pixel_count, 0u);
  fill(f, m);
  return frame.pixels[12 * frame.width + 12];
}

TEST_F(FillTest, TextureCoordinatesRepeat) {
  const std::vector<uint32_t> tex = coded_texture();
  Material m{};
  m.texture = tex.data();
  m.env_texture = tex.data();
  m.tex_log2_width = 8;
  m.tex_log2_height = 8;
  struct Case {
    int32_t u, v, same_u, same_v;
  } tex_cases[] = {
      {fx16(1.0), fx16(2.0), 0, 0},
      {fx16(-1.0), fx16(-1.0), 0, 0},
      {fx16(1.5), fx16(0.25), fx16(0.5), fx16(0.25)},
      {fx16(-0.75), fx16(3.5), fx16(0.25), fx16(0.5)},
  };
  for (const Case& c : tex_cases) {
    const uint32_t got = flat_sample(fill_textured_gouraud, m, c.u, c.v, 254);
    EXPECT_EQ(got, flat_sample(fill_textured_gouraud, m, c.same_u, c.same_v, 254));
    EXPECT_NE(got, BACKGROUND);
  }
  // Distinct coordinates within one repeat give distinct texels.
  EXPECT_NE(flat_sample(fill_textured_gouraud, m, fx16(0.5), 0, 254),
            flat_sample(fill_textured_gouraud, m, 0, 0, 254));

  // Environment coordinates are texels and wrap at 256; the light is ignored.
  struct EnvCase {
    int32_t u, v;
    uint32_t texel;
  } env_cases[] = {
      {fx16(5.5), fx16(7.25), 7 * 256 + 5},
      {fx16(256 + 5.5), fx16(7.25), 7 * 256 + 5},
      {fx16(-1.0), fx16(512 + 3), 3 * 256 + 255},
  };
  for (const EnvCase& c : env_cases) {
    EXPECT_EQ(flat_sample(fill_envmap, m, c.u, c.v, 0), tex[c.texel]);
    EXPECT_EQ(flat_sample(fill_envmap, m, c.u, c.v, 200), tex[c.texel]);
  }
}

TEST_F(FillTest, TexelTimesLight) {
  struct Case {
    uint32_t texel;
    double light;
    uint32_t out;
  } cases[] = {
      {0xFFFFFF, 254.0, 0xFDFDFD},  // full light takes 255 to 253
      {0xFFFFFF, 127.0, 0x7E7E7E},
      {0x808000, 254.0, 0x7F7F00},
      {0x123456, 0.0, 0x000000},                 // black light: black, depth still written
      {0xFF000000 | 0x40C0FF, 254.0, 0x3FBEFD},  // the top byte never comes through
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> tex(65536, c.texel);
    Material m{};
    m.texture = tex.data();
    m.tex_log2_width = 8;
    m.tex_log2_height = 8;
    EXPECT_EQ(flat_sample(fill_textured_gouraud, m, 0, 0, c.light), c.out) << std::hex << c.texel;
    EXPECT_EQ(render_state.depth_buffer[12 * width + 12], 100u);
  }
}

TEST_F(FillTest, TexturedFaceWithoutUsableTextureIsNotDrawn) {
  std::vector<uint32_t> tex(65536, 0xFFFFFF);
  Material none{}, too_big{};
  none.tex_log2_width = none.tex_log2_height = 8;
  too_big.texture = tex.data();
  too_big.tex_log2_width = 9;
  too_big.tex_log2_height = 7;
  EXPECT_EQ(flat_sample(fill_textured_gouraud, none, 0, 0, 254), BACKGROUND);
  EXPECT_EQ(flat_sample(fill_textured_gouraud, too_big, 0, 0, 254), BACKGROUND);
  EXPECT_EQ(flat_sample(fill_envmap, none, 0, 0, 254), BACKGROUND);
}

TEST_F(FillTest, SmallTexturesRepeatWithinTheirOwnSize) {
  // 4 x 2 texels: u wraps every 4 texels, v every 2.
  std::vector<uint32_t> tex(8);
  for (uint32_t i = 0; i < 8; ++i) tex[i] = 0x10101 * (i * 30 + 10);
  Material m{};
  m.texture = tex.data();
  m.tex_log2_width = 2;
  m.tex_log2_height = 1;
  const uint32_t at_0_0 = flat_sample(fill_textured_gouraud, m, 0, 0, 254);
  const uint32_t at_3_1 = flat_sample(fill_textured_gouraud, m, fx16(0.75), fx16(0.5), 254);
  EXPECT_NE(at_0_0, at_3_1);
  EXPECT_EQ(flat_sample(fill_textured_gouraud, m, fx16(1.75), fx16(-0.5), 254), at_3_1);
}

// The SSE2 row, and the MMX row the DOS program takes on processors with
// MMX, against the plain one over random rows: textures of every size,
// colours and light steps that run negative and past the 16-bit wrap, depth
// buffers with random failures.
TEST(TexturedSpan, Sse2AndMmxRowsMatchThePlainRow) {
  std::mt19937 rng(11);
  std::vector<uint32_t> tex(65536);
  for (uint32_t& t : tex) t = static_cast<uint32_t>(rng());
  for (int trial = 0; trial < 3000; ++trial) {
    TexturedFill::Context c{tex.data(), static_cast<uint32_t>(rng() % 9),
                            static_cast<uint32_t>(rng() % 9)};
    const int32_t count = 1 + static_cast<int32_t>(rng() % 300);
    int32_t start[6], step[6];
    for (int i = 0; i < 6; ++i) {
      start[i] = static_cast<int32_t>(rng());
      step[i] = static_cast<int32_t>(rng()) >> (rng() % 24);
    }
    if (trial % 2) {  // colours in their usual range with gentle steps
      for (int i = 3; i < 6; ++i) {
        start[i] = static_cast<int32_t>(rng() % (254u << 16));
        step[i] = static_cast<int32_t>(rng() % (1u << 17)) - (1 << 16);
      }
    }
    std::vector<uint32_t> depth_a(static_cast<size_t>(count)), pix_a(depth_a.size(), 0x55555555);
    for (uint32_t& d : depth_a) d = rng() % 3 ? 0 : static_cast<uint32_t>(rng());
    std::vector<uint32_t> depth_b = depth_a, pix_b = pix_a;
    textured_span_scalar(pix_a.data(), depth_a.data(), count, start, step, c);
    std::vector<uint32_t> depth_m = depth_b, pix_m = pix_b;
    TexturedFill::span(pix_b.data(), depth_b.data(), count, start, step, c);
    machine_use_mmx(true);
    TexturedFill::span(pix_m.data(), depth_m.data(), count, start, step, c);
    machine_use_mmx(false);
    ASSERT_EQ(pix_a, pix_b) << "trial " << trial;
    ASSERT_EQ(depth_a, depth_b) << "trial " << trial;
    ASSERT_EQ(pix_a, pix_m) << "MMX, trial " << trial;
    ASSERT_EQ(depth_a, depth_m) << "MMX, trial " << trial;
  }
}

}  // namespace

namespace {

TEST_F(FillTest, ZeroAreaTrianglesDrawNothingOrStrayPixelsOnTheirLine) {
  struct Case {
    const char* what;
    double x0, y0, x1, y1, x2, y2;
  } cases[] = {
      {"collinear", 10, 10, 20, 30, 30, 50},
      {"collinear, fractional", 10.25, 10.75, 57.75, 99.25, 34.0, 55.0},
      {"two corners at one point", 10.5, 10.5, 10.5, 10.5, 50.2, 40.8},
      {"one point", 77.7, 88.8, 77.7, 88.8, 77.7, 88.8},
      {"vertical line", 40, 0, 40, 240, 40, 120},
  };
  for (const Case& c : cases) {
    clear(0);
    Vertex a = screen_vertex(c.x0, c.y0), b = screen_vertex(c.x1, c.y1),
           d = screen_vertex(c.x2, c.y2);
    Face f = face_of(&a, &b, &d);
    fill_count(f, Material{});
    EXPECT_EQ(std::count(pixels.begin(), pixels.begin() + width * height, 0u), width * height)
        << c.what;
  }
  // Random exactly collinear corners (the middle one halfway between the
  // others in 16.16): the truncated steps of the specified arithmetic may
  // leave a stray pixel, but never one more than a pixel from the segment.
  std::mt19937 rng(3);
  int32_t stray = 0;
  for (int i = 0; i < 500; ++i) {
    Vertex a{}, b{}, d{};
    a.screen_x = static_cast<int32_t>(rng() % (320u << 15)) * 2;
    a.screen_y = static_cast<int32_t>(rng() % (240u << 15)) * 2;
    b.screen_x = static_cast<int32_t>(rng() % (320u << 15)) * 2;
    b.screen_y = static_cast<int32_t>(rng() % (240u << 15)) * 2;
    d.screen_x = (a.screen_x + b.screen_x) / 2;
    d.screen_y = (a.screen_y + b.screen_y) / 2;
    Face f = face_of(&a, &d, &b);
    clear(0);
    fill_count(f, Material{});
    const double ax = a.screen_x / 65536.0, ay = a.screen_y / 65536.0;
    const double bx = b.screen_x / 65536.0, by = b.screen_y / 65536.0;
    const double len = std::hypot(bx - ax, by - ay);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if (px(x, y) == 0) continue;
        ++stray;
        const double off_line =
            len > 0 ? std::fabs((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / len : 0.0;
        EXPECT_LE(off_line, 1.0) << i << ": " << x << "," << y;
      }
    }
  }
  EXPECT_LT(stray, 100);
}

}  // namespace
