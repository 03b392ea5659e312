// Shared fixture of the renderer tests: fresh heaps, a renderer of the
// chosen size and a frame buffer with guard pixels after it; helpers that
// build vertices, faces and tiling meshes in memory.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "display/ds32.h"
#include "extender/extender.h"
#include "host/machine.h"
#include "render/edge_walker.h"
#include "render/render.h"

constexpr uint32_t BACKGROUND = 0x00123456;
constexpr uint32_t GUARD = 0xDEADBEEF;
constexpr int32_t GUARD_PIXELS = 64;

inline int32_t fx16(double v) { return static_cast<int32_t>(std::lrint(v * 65536.0)); }

// A fill that counts the writes of each pixel in the frame buffer itself,
// ignoring depth: the walker's coverage laid bare.
struct CountFill {
  static constexpr int VALUES = 1;
  struct Context {};
  static void load(const Vertex&, const Context&, int32_t* values) { values[0] = 0; }
  static void span(uint32_t* pixels, uint32_t*, int32_t count, const int32_t*, const int32_t*,
                   const Context&) {
    for (int32_t i = 0; i < count; ++i) pixels[i] += 1;
  }
};
inline void fill_count(const Face& face, const Material&) {
  walk_triangle<CountFill>(face, CountFill::Context{});
}

class RenderTest : public ::testing::Test {
 protected:
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // frame, then GUARD_PIXELS guards

  void SetUp() override {
    machine_init();
    use_screen(320, 240);
  }
  void TearDown() override {
    for (int32_t i = 0; i < GUARD_PIXELS; ++i) {
      ASSERT_EQ(pixels[static_cast<size_t>(width * height + i)], GUARD) << "write past the frame";
    }
    const char* reason = nullptr;
    EXPECT_TRUE(heap_check(HEAP_HIGH, &reason)) << (reason ? reason : "");
    render_release();
    frame = FrameBuffer{};
  }

  void use_screen(int32_t w, int32_t h) {
    width = w;
    height = h;
    ASSERT_TRUE(render_init(w, h));
    pixels.assign(static_cast<size_t>(w * h + GUARD_PIXELS), GUARD);
    clear(BACKGROUND);
    frame = FrameBuffer{pixels.data(), nullptr, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                        static_cast<uint32_t>(w * 4), static_cast<uint32_t>(w * h)};
  }
  void clear(uint32_t colour) {
    std::fill(pixels.begin(), pixels.begin() + width * height, colour);
    std::fill(render_state.depth_buffer, render_state.depth_buffer + width * height, 0u);
  }
  uint32_t& px(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * width + x)]; }
  uint32_t& depth_at(int32_t x, int32_t y) { return render_state.depth_buffer[y * width + x]; }
};

// A vertex at a screen position (pixels) with a depth and a colour.
inline Vertex screen_vertex(double x, double y, uint32_t depth = 1u << 28, double red = 0,
                            double green = 0, double blue = 0) {
  Vertex v{};
  v.screen_x = fx16(x);
  v.screen_y = fx16(y);
  v.depth = depth;
  v.red = fx16(red);
  v.green = fx16(green);
  v.blue = fx16(blue);
  return v;
}

inline Face face_of(Vertex* a, Vertex* b, Vertex* c, const Material* m = nullptr) {
  Face f{};
  f.verts[0] = a;
  f.verts[1] = b;
  f.verts[2] = c;
  f.material = m;
  f.flags = VF_FRONT;
  return f;
}

// A rectangle split into nx x ny cells, inner grid points jittered by up to
// 0.2 of a cell (every cell stays convex, so no triangle folds over), each
// cell cut along a random diagonal. Points are (s, t) in [0, 1]^2; triangles list point indices.
struct GridMesh {
  std::vector<double> s, t;
  std::vector<int> tris;  // three indices per triangle

  GridMesh(int nx, int ny, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    for (int j = 0; j <= ny; ++j) {
      for (int i = 0; i <= nx; ++i) {
        double a = static_cast<double>(i), b = static_cast<double>(j);
        if (i > 0 && i < nx) a += jitter(rng);
        if (j > 0 && j < ny) b += jitter(rng);
        s.push_back(a / nx);
        t.push_back(b / ny);
      }
    }
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const int p00 = j * (nx + 1) + i, p10 = p00 + 1, p01 = p00 + nx + 1, p11 = p01 + 1;
        if (rng() & 1) {
          tris.insert(tris.end(), {p00, p10, p11, p00, p11, p01});
        } else {
          tris.insert(tris.end(), {p00, p10, p01, p10, p11, p01});
        }
      }
    }
  }
  size_t points() const { return s.size(); }
  size_t triangles() const { return tris.size() / 3; }
};
