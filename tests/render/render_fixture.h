// Shared fixture of the renderer tests: fresh heaps, a renderer of the
// chosen size and a frame buffer with guard pixels after it; helpers that
// build vertices, faces and tiling meshes in memory.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "display/ds32.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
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
    ASSERT_TRUE(math_tables_init());
    use_screen(320, 240);
  }
  void TearDown() override {
    for (int32_t i = 0; i < GUARD_PIXELS; ++i) {
      ASSERT_EQ(pixels[static_cast<size_t>(width * height + i)], GUARD) << "write past the frame";
    }
    const char* reason = nullptr;
    EXPECT_TRUE(heap_check(HEAP_HIGH, &reason)) << (reason ? reason : "");
    render_release();
    math_tables_release();
    frame = FrameBuffer{};
    render_scene = Scene{};
    render_state.current_object = nullptr;
  }

  void use_screen(int32_t w, int32_t h) {
    width = w;
    height = h;
    ASSERT_TRUE(render_init(w, h));
    pixels.assign(static_cast<size_t>(w * h + GUARD_PIXELS), GUARD);
    clear(BACKGROUND);
    frame = FrameBuffer{pixels.data(),
                        nullptr,
                        static_cast<uint32_t>(w),
                        static_cast<uint32_t>(h),
                        static_cast<uint32_t>(w * 4),
                        static_cast<uint32_t>(w * h)};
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

// One mesh object seen by a camera at the origin looking along +z (identity
// matrices, scales 256), built in memory; `install` links it and makes it the
// scene the renderer draws.
struct TestScene {
  std::vector<Vertex> verts;
  std::vector<Face> faces;
  Object object{};
  Camera camera{};
  std::vector<Light> lights;
  KeyframeNode node{};
  Material material{};

  explicit TestScene(FillKind fill = FILL_GOURAUD) {
    verts.reserve(4096);
    faces.reserve(8192);
    mat_identity(object.matrix);
    mat_identity(camera.matrix);
    camera.scale_x = camera.scale_y = 256.0f;
    material.fill = fill;
  }
  Vertex& vertex(float x, float y, float z, uint32_t flags = VF_LIT) {
    Vertex v{};
    v.position = Vec3{x, y, z};
    v.flags = flags;
    verts.push_back(v);
    return verts.back();
  }
  // A face with its normal from the corners, (third - first) x (second -
  // first), of length 127.
  Face& face(size_t a, size_t b, size_t c) {
    Face f{};
    f.verts[0] = &verts[a];
    f.verts[1] = &verts[b];
    f.verts[2] = &verts[c];
    f.material = &material;
    f.flags = 0x40;
    const Vec3 &p = verts[a].position, &q = verts[b].position, &r = verts[c].position;
    const double e1[3] = {r.x - p.x, r.y - p.y, r.z - p.z},
                 e2[3] = {q.x - p.x, q.y - p.y, q.z - p.z};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& k : n) k = len > 0 ? k * 127.0 / len : 0.0;
    f.normal = Vec3{static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
    faces.push_back(f);
    return faces.back();
  }
  void light(float x, float y, float z, float r = 1, float g = 1, float b = 1) {
    Light l{};
    l.kind = LIGHT_POINT;
    mat_identity(l.matrix);
    l.matrix.m[3] = x;
    l.matrix.m[7] = y;
    l.matrix.m[11] = z;
    l.color[0] = r;
    l.color[1] = g;
    l.color[2] = b;
    lights.push_back(l);
  }
  // Vertex normals: each vertex takes the normal of the last face using it.
  void flat_vertex_normals() {
    for (Face& f : faces) {
      for (Vertex* v : f.verts) v->normal = f.normal;
    }
  }
  void install() {
    for (size_t i = 0; i < verts.size(); ++i)
      verts[i].next = i + 1 < verts.size() ? &verts[i + 1] : nullptr;
    for (size_t i = 0; i < faces.size(); ++i)
      faces[i].next = i + 1 < faces.size() ? &faces[i + 1] : nullptr;
    for (size_t i = 0; i < lights.size(); ++i)
      lights[i].next = i + 1 < lights.size() ? &lights[i + 1] : nullptr;
    object.vertices = verts.empty() ? nullptr : &verts[0];
    object.faces = faces.empty() ? nullptr : &faces[0];
    object.vertex_count = static_cast<uint32_t>(verts.size());
    object.face_count = static_cast<uint32_t>(faces.size());
    float box[6] = {-1e30f, 1e30f, -1e30f, 1e30f, -1e30f, 1e30f};
    for (const Vertex& v : verts) {
      const float p[3] = {v.position.x, v.position.y, v.position.z};
      for (int k = 0; k < 3; ++k) {
        box[2 * k] = std::max(box[2 * k], p[k]);
        box[2 * k + 1] = std::min(box[2 * k + 1], p[k]);
      }
    }
    std::copy(box, box + 6, object.bbox);
    render_scene = Scene{};
    render_scene.objects = &object;
    render_scene.object_count = 1;
    render_scene.cameras = &camera;
    render_scene.camera_count = 1;
    render_scene.lights = lights.empty() ? nullptr : &lights[0];
    render_scene.light_count = static_cast<uint32_t>(lights.size());
  }
  // A rectangle mesh through the four corners p00, p10, p01 (p11 = p10 + p01
  // - p00) from a GridMesh, faces turned towards the camera at the origin.
  void rectangle(const GridMesh& mesh, const Vec3& p00, const Vec3& p10, const Vec3& p01) {
    const size_t base = verts.size();
    for (size_t i = 0; i < mesh.points(); ++i) {
      const double s = mesh.s[i], t = mesh.t[i];
      vertex(static_cast<float>(p00.x + s * (p10.x - p00.x) + t * (p01.x - p00.x)),
             static_cast<float>(p00.y + s * (p10.y - p00.y) + t * (p01.y - p00.y)),
             static_cast<float>(p00.z + s * (p10.z - p00.z) + t * (p01.z - p00.z)));
    }
    for (size_t k = 0; k < mesh.triangles(); ++k) {
      size_t a = base + mesh.tris[3 * k], b = base + mesh.tris[3 * k + 1],
             c = base + mesh.tris[3 * k + 2];
      Face& f = face(a, b, c);
      const Vec3& p = verts[a].position;
      if (-(p.x * f.normal.x + p.y * f.normal.y + p.z * f.normal.z) <= 0) {
        faces.pop_back();
        face(a, c, b);
      }
    }
  }
};
