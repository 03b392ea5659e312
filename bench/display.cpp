// Per-frame cost of turning the frame buffer (320 x 240 times the render
// scale) into a video page.
#include <benchmark/benchmark.h>

#include <vector>

#include "display/ds32.h"

namespace {

struct Frame {
  uint32_t w, h;
  std::vector<uint32_t> pixels;
  FrameBuffer fb{};
  explicit Frame(uint32_t scale = 1) : w(320 * scale), h(240 * scale), pixels(w * h) {
    uint32_t s = 1;
    for (uint32_t& p : pixels) p = s = s * 1664525u + 1013904223u;
    fb = FrameBuffer{pixels.data(), nullptr, w, h, w * 4, w * h};
  }
};

// Argument: the render scale (a 4x frame is larger than a core's cache).
void BM_ConvertPlain(benchmark::State& state) {
  Frame f(uint32_t(state.range(0)));
  std::vector<uint32_t> page(f.w * f.h);  // vector<uint32_t>: rows aligned as a real page's
  for (auto _ : state) {
    convert_32_plain(f.fb, reinterpret_cast<uint8_t*>(page.data()), f.w * 4);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_ConvertPlain)->Arg(1)->Arg(2)->Arg(4);

void BM_ConvertDoubled(benchmark::State& state) {
  Frame f;
  std::vector<uint8_t> page(2560 * 480);
  for (auto _ : state) {
    convert_32_doubled(f.fb, page.data(), 2560, 0);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_ConvertDoubled);

}  // namespace

BENCHMARK_MAIN();
