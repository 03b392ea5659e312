// The 3D renderer: each fill routine over a full-screen pair of triangles
// (76,800 pixels, every depth test passing), and render_draw of a lit,
// textured 2,000-face torus covering about a sixth of the frame (counter
// "pixels").
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "display/ds32.h"
#include "host/pc/machine.h"

namespace {

// Built once through setup(). It initialises the machine, the math tables and the renderer at 320
// x 240. It fills a 256 x 256 texture with random colours whose top byte is cleared, and points
// the global frame at its own pixels with no row table.
struct Setup {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(320 * 240);
  std::vector<uint32_t> texture = std::vector<uint32_t>(256 * 256);
  Setup() {
    machine_init();
    math_tables_init();
    render_init(320, 240);
    std::mt19937 rng(3);
    for (auto& t : texture) t = static_cast<uint32_t>(rng()) & 0xFFFFFF;
    frame = FrameBuffer{pixels.data(), nullptr, 320, 240, 1280, 320 * 240};
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Coordinates are shifted left 16 bits, so x = 320 becomes 20,971,520. All four corners share the
// depth 1 << 28, so the pair is flat. The colour channels are (40 + value) << 16, and the texture
// coordinates are value << 14, a quarter of value in the same scale: value 200 gives 50 << 16.
Vertex corner(int32_t x, int32_t y, int32_t value) {
  Vertex v{};
  v.screen_x = x << 16;
  v.screen_y = y << 16;
  v.depth = 1u << 28;
  v.red = v.green = v.blue = (40 + value) << 16;
  v.tex_u = v.tex_v = value << 14;
  v.env_u = v.env_v = (10 + value) << 16;
  return v;
}

// Splits the rectangle along the diagonal from corner 0 to corner 2 into triangles (0,1,2) and
// (0,2,3). One texture serves as both the texture and the environment map. Each iteration counts
// as 76,800 items.
void fill_pair(benchmark::State& state, FillRoutine fill) {
  Setup& s = setup();
  Material m{};
  m.texture = m.env_texture = s.texture.data();
  // A log2 size of 8 means 256 texels each way, which matches Setup's texture.
  m.tex_log2_width = m.tex_log2_height = 8;
  Vertex v[4] = {corner(0, 0, 0), corner(320, 0, 200), corner(320, 240, 100), corner(0, 240, 150)};
  Face a{}, b{};
  a.verts[0] = &v[0], a.verts[1] = &v[1], a.verts[2] = &v[2];
  b.verts[0] = &v[0], b.verts[1] = &v[2], b.verts[2] = &v[3];
  for (auto _ : state) {
    fill(a, m);
    fill(b, m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}

void BM_fill_textured_gouraud(benchmark::State& state) { fill_pair(state, fill_textured_gouraud); }
void BM_fill_gouraud(benchmark::State& state) { fill_pair(state, fill_gouraud); }
void BM_fill_envmap(benchmark::State& state) { fill_pair(state, fill_envmap); }

// A torus of 40 x 25 quads (2,000 faces) in front of the camera.
struct Torus {
  std::vector<Vertex> verts;
  std::vector<Face> faces;
  Object object{};
  Camera camera{};
  Light light{};
  Material material{};

  // At fineness n: n times the quads each way, for a picture n times as
  // large (n^2 times the faces, each about as many pixels as at 1).
  explicit Torus(const uint32_t* texture, int n = 1, FillKind fill = FILL_TEXTURED_GOURAUD) {
    // At n = 2 this gives 80 x 50 = 4,000 quads and 8,000 faces.
    const int RING = 40 * n, TUBE = 25 * n;
    const float big = 3.0f, small = 1.2f, z = 14.0f;
    verts.resize(RING * TUBE);
    for (int i = 0; i < RING; ++i) {
      for (int j = 0; j < TUBE; ++j) {
        const double a = 2 * M_PI * i / RING, b = 2 * M_PI * j / TUBE;
        Vertex& v = verts[static_cast<size_t>(i * TUBE + j)];
        v = Vertex{};
        // The distance from the torus axis is 3 + 1.2 cos b, which runs from 1.8 to 4.2.
        const double r = big + small * std::cos(b);
        v.position =
            Vec3{static_cast<float>(r * std::cos(a)), static_cast<float>(small * std::sin(b)),
                 static_cast<float>(r * std::sin(a))};
        // The length is 127 for every a and b, since cos²b (cos²a + sin²a) + sin²b = 1.
        v.normal = Vec3{static_cast<float>(127 * std::cos(b) * std::cos(a)),
                        static_cast<float>(127 * std::sin(b)),
                        static_cast<float>(127 * std::cos(b) * std::sin(a))};
        // Each ring step adds 8,192 to tex_u, and each tube step adds 13,107 to tex_v.
        v.tex_u = (i << 16) / 8;
        v.tex_v = (j << 16) / 5;
        v.flags = VF_LIT;
      }
    }
    material.fill = fill;
    material.texture = material.env_texture = texture;
    material.tex_log2_width = material.tex_log2_height = 8;
    // The indices wrap modulo RING and TUBE, so the last ring and the last tube row join the first
    // ones and close the torus.
    auto at = [&](int i, int j) {
      return &verts[static_cast<size_t>((i % RING) * TUBE + j % TUBE)];
    };
    for (int i = 0; i < RING; ++i) {
      for (int j = 0; j < TUBE; ++j) {
        // The quad's corners are in order around it. k = 0 gives the face (q0, q1, q2), and k = 1
        // gives (q0, q2, q3).
        Vertex* q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
        for (int k = 0; k < 2; ++k) {
          Face f{};
          f.verts[0] = q[0];
          f.verts[1] = q[1 + k];
          f.verts[2] = q[2 + k];
          f.material = &material;
          const Vec3 &p0 = f.verts[0]->position, &p1 = f.verts[1]->position,
                     &p2 = f.verts[2]->position;
          // Swapping e1 and e2 would reverse the face normal.
          Vec3 e1{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z}, e2{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
          vec_cross(f.normal, e1, e2);
          vec_normalize127(f.normal);
          faces.push_back(f);
        }
      }
    }
    // The next links are set only after all push_backs. A growing vector moves its elements, so
    // links set earlier could point at storage that has since been released.
    for (size_t i = 0; i < verts.size(); ++i)
      verts[i].next = i + 1 < verts.size() ? &verts[i + 1] : nullptr;
    for (size_t i = 0; i < faces.size(); ++i)
      faces[i].next = i + 1 < faces.size() ? &faces[i + 1] : nullptr;
    object.vertices = verts.data();
    object.faces = faces.data();
    // Holds ±4.2 across the ring's plane and ±1.2 in y, the extremes of the vertex positions.
    const float box[6] = {big + small, -big - small, small, -small, big + small, -big - small};
    std::copy(box, box + 6, object.bbox);
    // Tilted towards the camera, pushed forward.
    mat_identity(object.matrix);
    // Entries 5, 6, 9 and 10 get the cosine and sine of a 0.6-radian turn, and entry 11 gets the
    // forward push z = 14.
    const float c = std::cos(0.6f), s = std::sin(0.6f);
    object.matrix.m[5] = c, object.matrix.m[6] = -s, object.matrix.m[9] = s,
    object.matrix.m[10] = c;
    object.matrix.m[11] = z;
    mat_identity(camera.matrix);
    // The scale grows with n, so the picture is n times as large.
    camera.scale_x = camera.scale_y = 256.0f * static_cast<float>(n);
    mat_identity(light.matrix);
    // Places the light with entries 3, 7 and 11 set to 5, 5 and 0.
    light.matrix.m[3] = 5, light.matrix.m[7] = 5, light.matrix.m[11] = 0;
    light.color[0] = light.color[1] = light.color[2] = 1.0f;
    // The scene points into this Torus's members, so the Torus must outlive every render_draw that
    // uses it.
    render_scene = Scene{};
    render_scene.objects = &object;
    render_scene.cameras = &camera;
    render_scene.lights = &light;
  }
};

void BM_render_draw_2000_faces(benchmark::State& state) {
  Setup& s = setup();
  Torus torus(s.texture.data());
  for (auto _ : state) {
    render_draw();
    benchmark::ClobberMemory();
  }
  state.counters["faces"] = static_cast<double>(torus.faces.size());
  uint32_t covered = 0;
  // After timing, counts the nonzero depth entries of the last draw as covered pixels.
  for (uint32_t i = 0; i < 320 * 240; ++i) covered += render_state.depth_buffer[i] != 0;
  state.counters["pixels"] = covered;
}

// The metaballs' case at render scale n: an environment-mapped mesh of
// n^2 times the faces, each as small on screen as at 1x, in a frame of
// n^2 times the pixels (frame and depth buffer beyond the caches at 4).
void BM_render_draw_fine_envmap(benchmark::State& state) {
  // Builds a frame of w x h with its own row table and re-initialises the renderer at that size.
  // Afterwards it must restore the 320 x 240 state and Setup's pixels, because the local buffers
  // die on return and the global frame would otherwise point at them.
  Setup& s = setup();
  const int n = static_cast<int>(state.range(0));
  const int32_t w = 320 * n, h = 240 * n;
  std::vector<uint32_t> pixels(static_cast<size_t>(w * h));
  std::vector<uint32_t*> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = pixels.data() + y * w;
  render_init(w, h);
  frame = FrameBuffer{pixels.data(), rows.data(), uint32_t(w), uint32_t(h), uint32_t(w) * 4, uint32_t(w * h)};
  Torus torus(s.texture.data(), n, FILL_ENVMAP);
  for (auto _ : state) {
    render_draw();
    benchmark::ClobberMemory();
  }
  state.counters["faces"] = static_cast<double>(torus.faces.size());
  uint32_t covered = 0;
  for (int32_t i = 0; i < w * h; ++i) covered += render_state.depth_buffer[i] != 0;
  state.counters["pixels"] = covered;
  render_init(320, 240);
  frame = FrameBuffer{s.pixels.data(), nullptr, 320, 240, 1280, 320 * 240};
}

}  // namespace

// The arguments are the render scale n.
BENCHMARK(BM_render_draw_fine_envmap)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fill_textured_gouraud);
BENCHMARK(BM_fill_gouraud);
BENCHMARK(BM_fill_envmap);
BENCHMARK(BM_render_draw_2000_faces);
BENCHMARK_MAIN();
