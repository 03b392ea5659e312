// Per-frame cost of turning the 320 x 240 frame buffer into a video page.
#include <benchmark/benchmark.h>

#include <vector>

#include "display/ds32.h"

namespace {

struct Frame {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(320 * 240);
  FrameBuffer fb{};
  Frame() {
    uint32_t s = 1;
    for (uint32_t& p : pixels) p = s = s * 1664525u + 1013904223u;
    fb = FrameBuffer{pixels.data(), nullptr, 320, 240, 1280, 320 * 240};
  }
};

void BM_ConvertPlain(benchmark::State& state) {
  Frame f;
  std::vector<uint8_t> page(1280 * 240);
  for (auto _ : state) {
    convert_32_plain(f.fb, page.data(), 1280);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_ConvertPlain);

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
