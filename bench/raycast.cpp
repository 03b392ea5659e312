// Per-frame cost of the three raycast backgrounds (rays at the grid points
// plus the block interpolator over 320 x 240), the interpolator alone in
// its packed and plain versions, and a plain copy of the frame for scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "apps/effect_camera.h"
#include "display/ds32.h"
#include "display/frame_clock.h"
#include "host/pc/machine.h"
#include "image2d/texture.h"
#include "raycast/floor_plane.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"

namespace {

struct Setup {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(320 * 240);
  std::vector<uint32_t*> rows = std::vector<uint32_t*>(240);
  Setup() {
    machine_init();
    frame_delta = 0.0f;
    if (!math_tables_init() || !texture_set_init()) std::abort();
    texture_build_derived();
    if (!tunnel_init() || !sphere_room_init() || !floor_plane_init()) std::abort();
    for (uint32_t y = 0; y < 240; ++y) rows[y] = pixels.data() + y * 320;
    frame = FrameBuffer{pixels.data(), rows.data(), 320, 240, 1280, 320 * 240};
  }
};

void setup() { static Setup s; }

void aim(ViewRecord& view, const Vec3& eye, const Vec3& target, float roll) {
  PlacedCamera pc;
  place_camera(pc, eye, target, roll);
  camera_to_view(&pc.camera, view);
}

// Camera at the start of segment 2, as in the show, with the seam to the
// next segment in view.
void BM_tunnel_draw(benchmark::State& state) {
  setup();
  aim(tunnel.view, Vec3{-11187.9f, -8234.4f, -17304.7f}, Vec3{-11130, -8176, -17247}, 0.0f);
  for (auto _ : state) {
    tunnel.current_segment = 2;
    tunnel_draw();
    benchmark::ClobberMemory();
  }
}

void BM_sphere_room_draw(benchmark::State& state) {
  setup();
  aim(sphere_room.view, Vec3{0, 40, -90}, Vec3{30, 0, 0}, 25.0f);
  for (auto _ : state) {
    sphere_room_draw();
    benchmark::ClobberMemory();
  }
}

void BM_floor_plane_draw(benchmark::State& state) {
  setup();
  aim(floor_plane.view, Vec3{100, 300, -50}, Vec3{400, 0, 500}, -15.0f);
  for (auto _ : state) {
    floor_plane_draw();
    benchmark::ClobberMemory();
  }
}

// The sphere's grid (every block lit) through the interpolator alone.
template <void (*Render)(const GridPoint*, uint32_t*)>
void BM_grid_render(benchmark::State& state) {
  setup();
  aim(sphere_room.view, Vec3{0, 0, 0}, Vec3{0, 0, 10}, 0.0f);
  sphere_room_draw();
  grid_set_target(tex_tint_a_bump, 320);
  for (auto _ : state) {
    Render(sphere_room.grid, frame.pixels);
    benchmark::ClobberMemory();
  }
}

void BM_frame_copy(benchmark::State& state) {
  setup();
  std::vector<uint32_t> src(320 * 240, 0x123456u);
  for (auto _ : state) {
    std::memcpy(frame.pixels, src.data(), 320 * 240 * 4);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_tunnel_draw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sphere_room_draw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_floor_plane_draw)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_grid_render, grid_render)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_grid_render, grid_render_reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_copy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
