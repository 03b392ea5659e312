// The per-frame noise and the derived textures built once at start-up.
#include <benchmark/benchmark.h>

#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "image2d/blit.h"
#include "image2d/texture.h"

namespace {

struct TextureSetUp {
  TextureSetUp() {
    machine_init();
    frame_delta = 0.0f;
    texture_set_init();
  }
  ~TextureSetUp() { texture_set_release(); }
};

// One frame at 70 frames a second: the octaves move by one time unit.
void BM_noise_render(benchmark::State& state) {
  TextureSetUp set;
  frame_delta = 1.0f;
  for (auto _ : state) {
    noise_render();
    benchmark::DoNotOptimize(tex_noise[TEX_PIXELS / 2]);
  }
  state.SetItemsProcessed(state.iterations() * TEX_PIXELS);
}
BENCHMARK(BM_noise_render)->Unit(benchmark::kMillisecond);

// The plasma at render scale n: (256 n)^2 pixels.
void BM_noise_render_scaled(benchmark::State& state) {
  TextureSetUp set;
  frame_delta = 1.0f;
  const uint32_t n = uint32_t(state.range(0));
  uint32_t* out = static_cast<uint32_t*>(mem_alloc(TEX_BYTES * n * n));
  for (auto _ : state) {
    noise_render_scaled(n, out);
    benchmark::DoNotOptimize(out[TEX_PIXELS / 2]);
  }
  mem_release(out);
  state.SetItemsProcessed(int64_t(state.iterations()) * TEX_PIXELS * n * n);
}
BENCHMARK(BM_noise_render_scaled)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// The plasma background of a 320 n x 240 n frame: through the texture and
// texture_to_frame_sized (arg 0), or straight into the frame (arg 1).
void BM_noise_background_scaled(benchmark::State& state) {
  TextureSetUp set;
  frame_delta = 1.0f;
  const uint32_t n = uint32_t(state.range(0)), w = 320 * n, h = 240 * n;
  std::vector<uint32_t> pixels(size_t(w) * h);
  std::vector<uint32_t*> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w;
  frame = FrameBuffer{pixels.data(), rows.data(), w, h, w * 4, w * h};
  uint32_t* texture = static_cast<uint32_t*>(mem_alloc(TEX_BYTES * n * n));
  for (auto _ : state) {
    if (state.range(1) == 0) {
      noise_render_scaled(n, texture);
      texture_to_frame_sized(texture, TEX_SIZE * n);
    } else {
      noise_render_scaled_to_frame(n);
    }
    benchmark::DoNotOptimize(pixels[w * h / 2]);
  }
  mem_release(texture);
  frame = FrameBuffer{};
  state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_noise_background_scaled)->ArgsProduct({{2, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_light_map_build(benchmark::State& state) {
  TextureSetUp set;
  for (auto _ : state) light_map_build();
}
BENCHMARK(BM_light_map_build)->Unit(benchmark::kMillisecond);

void BM_swirl_texture(benchmark::State& state) {
  TextureSetUp set;
  noise_render();
  for (auto _ : state) swirl_texture(tex_noise, tex_swirl);
}
BENCHMARK(BM_swirl_texture)->Unit(benchmark::kMillisecond);

void BM_color_xform_texture(benchmark::State& state) {
  TextureSetUp set;
  noise_render();
  for (auto _ : state) color_xform_texture(COLOR_XFORM_A, tex_noise, tex_tint_a);
}
BENCHMARK(BM_color_xform_texture)->Unit(benchmark::kMillisecond);

void BM_bump_light_texture(benchmark::State& state) {
  TextureSetUp set;
  noise_render();
  color_xform_texture(COLOR_XFORM_A, tex_noise, tex_tint_a);
  for (auto _ : state) bump_light_texture(tex_tint_a, tex_tint_a_bump);
}
BENCHMARK(BM_bump_light_texture)->Unit(benchmark::kMillisecond);

// The start-up work of the generator as a whole: the set with its light map,
// the first noise and the derived textures in their order.
void BM_texture_startup(benchmark::State& state) {
  machine_init();
  frame_delta = 0.0f;
  for (auto _ : state) {
    texture_set_init();
    texture_build_derived();
    benchmark::DoNotOptimize(tex_tint_b[0]);
    texture_set_release();
  }
}
BENCHMARK(BM_texture_startup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
