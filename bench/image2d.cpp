// Per-call cost of the 2D imaging routines on a 320 x 240 frame, and of a
// 25-character text_print.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "display/ds32.h"
#include "image2d/blit.h"
#include "image2d/text.h"

namespace {

// Fills the frame, a second 320 x 240 image and a 256 x 256 texture with words from a fixed-seed
// generator, so every run times the same data. The constructor also points the global frame at its
// own pixels, with one row pointer per line and a pitch of 1280 bytes (320 x 4).
struct BenchFrame {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(320 * 240);
  std::vector<uint32_t*> rows = std::vector<uint32_t*>(240);
  std::vector<uint32_t> image = std::vector<uint32_t>(320 * 240);
  std::vector<uint32_t> texture = std::vector<uint32_t>(256 * 256);
  BenchFrame() {
    std::mt19937 rng(7);
    for (auto& p : pixels) p = static_cast<uint32_t>(rng());
    for (auto& p : image) p = static_cast<uint32_t>(rng());
    for (auto& p : texture) p = static_cast<uint32_t>(rng());
    // Row y starts y x 320 words into the pixel buffer.
    for (uint32_t y = 0; y < 240; ++y) rows[y] = pixels.data() + y * 320;
    frame = FrameBuffer{pixels.data(), rows.data(), 320, 240, 1280, 320 * 240};
  }
};

// A function-local static, so it is built on the first call only. Each benchmark calls it before
// its timed loop so that the global frame is in place. Later benchmarks then start from whatever
// the earlier ones left in these buffers.
BenchFrame& bench_frame() {
  static BenchFrame f;
  return f;
}

void BM_frame_clear(benchmark::State& state) {
  bench_frame();
  for (auto _ : state) {
    frame_clear(0);
    benchmark::ClobberMemory();
  }
}

void BM_fill_frame_sized(benchmark::State& state) {
  // The depth buffer is local to this benchmark and has one word per frame pixel.
  std::vector<uint32_t> depth(320 * 240);
  bench_frame();
  for (auto _ : state) {
    fill_frame_sized(depth.data(), 0);
    benchmark::ClobberMemory();
  }
}

void BM_frame_fade(benchmark::State& state) {
  bench_frame();
  for (auto _ : state) {
    frame_fade(32767);
    benchmark::ClobberMemory();
  }
}

void BM_frame_fade_white(benchmark::State& state) {
  bench_frame();
  for (auto _ : state) {
    frame_fade_white(20000);
    benchmark::ClobberMemory();
  }
}

// Full frame, and the logo's 320 x 75 rows.
void BM_image_add_faded(benchmark::State& state) {
  BenchFrame& f = bench_frame();
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // count is the pixel count from the argument: 76,800 for the full frame, or 24,000 for the 75
    // logo rows.
    image_add_faded(f.image.data(), frame.pixels, count, 16384);
    benchmark::ClobberMemory();
  }
}

// The logo (320 x 76) stretched over the whole frame, and copied 1:1.
void BM_blit_scaled_add(benchmark::State& state) {
  BenchFrame& f = bench_frame();
  const int32_t bottom = static_cast<int32_t>(state.range(0));
  // The argument is the destination's bottom row. With 240, the top is 0 and the 76 source rows
  // are stretched over 240 rows. With 158, the top is 82, and 158 - 82 = 76 rows, so the copy is
  // 1:1.
  const int32_t top = bottom == 240 ? 0 : 82;
  for (auto _ : state) {
    blit_scaled_add(16384, corner_pack(0, top), corner_pack(320, bottom), corner_pack(0, 0),
                    corner_pack(320, 76), f.image.data(), 320);
    benchmark::ClobberMemory();
  }
}

void BM_texture_to_frame(benchmark::State& state) {
  BenchFrame& f = bench_frame();
  for (auto _ : state) {
    texture_to_frame(f.texture.data());
    benchmark::ClobberMemory();
  }
}

void BM_text_print_25(benchmark::State& state) {
  bench_frame();
  // Argument 1 times additive text with a shift of 1, and argument 0 times solid text.
  if (state.range(0) != 0) {
    text_mode_additive();
    text_set_shift(1);
  } else {
    text_mode_solid();
  }
  for (auto _ : state) {
    text_move_to(0, 100);
    text_print("GREETINGS TO THE LAKE CREW");  // 26 bytes: 25 letters and a space
    benchmark::ClobberMemory();
  }
  // Puts the text back in solid mode after the additive run.
  text_mode_solid();
}

}  // namespace

BENCHMARK(BM_frame_clear);
BENCHMARK(BM_fill_frame_sized);
BENCHMARK(BM_frame_fade);
BENCHMARK(BM_frame_fade_white);
BENCHMARK(BM_image_add_faded)->Arg(320 * 240)->Arg(320 * 75);
BENCHMARK(BM_blit_scaled_add)->Arg(240)->Arg(158);
BENCHMARK(BM_texture_to_frame);
BENCHMARK(BM_text_print_25)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
