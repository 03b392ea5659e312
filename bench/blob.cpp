// One frame of the blob: move the balls, sample the field, mesh it.
#include <benchmark/benchmark.h>

#include "display/frame_clock.h"
#include "host/pc/machine.h"
#include "scene/blob.h"
#include "scene/math3d.h"

namespace {

struct BlobSetUp {
  explicit BlobSetUp(uint32_t fineness = 1) {
    machine_init();
    math_tables_init();
    blob_init(fineness);
  }
  ~BlobSetUp() {
    blob_release();
    math_tables_release();
  }
};

// The arguments are the scene time (the mesh's size follows the balls) and
// the fineness (the render scale).
void BM_blob_frame(benchmark::State& state) {
  BlobSetUp set(static_cast<uint32_t>(state.range(1)));
  scene_time = static_cast<float>(state.range(0));
  for (auto _ : state) {
    blob_move_balls();
    blob_build();
    benchmark::DoNotOptimize(blob_object()->face_count);
  }
  state.counters["vertices"] = blob_object()->vertex_count;
  state.counters["faces"] = blob_object()->face_count;
}
BENCHMARK(BM_blob_frame)
    ->ArgsProduct({{0, 1000, 2500, 5220}, {1}})
    ->ArgsProduct({{2500}, {2, 3, 4}})
    ->Unit(benchmark::kMillisecond);

void BM_blob_sample_field(benchmark::State& state) {
  BlobSetUp set(static_cast<uint32_t>(state.range(0)));
  scene_time = 2500.0f;
  blob_move_balls();
  for (auto _ : state) blob_sample_field();
}
BENCHMARK(BM_blob_sample_field)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

void BM_blob_mesh_field(benchmark::State& state) {
  BlobSetUp set(static_cast<uint32_t>(state.range(0)));
  scene_time = 2500.0f;
  blob_move_balls();
  blob_sample_field();
  for (auto _ : state) blob_mesh_field();
}
BENCHMARK(BM_blob_mesh_field)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
