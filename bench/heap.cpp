// The extended heap's allocation and release with many blocks in use: a
// whole set allocated and released in either order, and a steady churn of
// one release and one allocation among N live blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "extender/extender.h"

namespace {

constexpr uint32_t ARENA = 48u << 20;

struct Arenas {
  std::vector<uint8_t> low = std::vector<uint8_t>(64 << 10);
  std::vector<uint8_t> high = std::vector<uint8_t>(ARENA);
  Arenas() { extender_heaps_init(low.data(), 64, uint32_t(low.size()), high.data(), ARENA); }
};

uint32_t next_random(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

// Sizes from 8 to 256 bytes, as a scene's records come.
uint32_t size_of(uint32_t r) { return 8 + r % 249; }

// N blocks allocated, then released first to last (each merges with the free
// block before it) or last to first (each merges with the one after it).
void heap_fill_and_release(benchmark::State& state, bool reverse) {
  Arenas arenas;
  const size_t n = size_t(state.range(0));
  std::vector<void*> blocks(n);
  for (auto _ : state) {
    uint32_t seed = 7;
    for (void*& b : blocks) b = mem_alloc(size_of(next_random(seed)));
    if (reverse) {
      for (size_t i = n; i-- > 0;) mem_free(blocks[i]);
    } else {
      for (void* b : blocks) mem_free(b);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n) * 2);
}

void BM_heap_fill_release_in_order(benchmark::State& state) { heap_fill_and_release(state, false); }
void BM_heap_fill_release_reversed(benchmark::State& state) { heap_fill_and_release(state, true); }
BENCHMARK(BM_heap_fill_release_in_order)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_heap_fill_release_reversed)->Arg(1000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// N live blocks; each step releases a random one and allocates another.
void BM_heap_churn(benchmark::State& state) {
  Arenas arenas;
  const size_t n = size_t(state.range(0));
  std::vector<void*> live(n);
  uint32_t seed = 11;
  for (void*& b : live) b = mem_alloc(size_of(next_random(seed)));
  for (auto _ : state) {
    void*& b = live[next_random(seed) % n];
    mem_free(b);
    b = mem_alloc(size_of(next_random(seed)));
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
  for (void* b : live) mem_free(b);
}
BENCHMARK(BM_heap_churn)->Arg(1000)->Arg(40000)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
