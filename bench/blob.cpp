// One frame of the blob: move the balls, sample the field, mesh it.
#include <benchmark/benchmark.h>

#include "display/frame_clock.h"
#include "host/pc/machine.h"
#include "scene/blob.h"
#include "scene/math3d.h"

namespace {

struct BlobSetUp {
  BlobSetUp() {
    machine_init();
    math_tables_init();
    blob_init();
  }
  ~BlobSetUp() {
    blob_release();
    math_tables_release();
  }
};

// The argument is the scene time: the mesh's size follows the balls.
void BM_blob_frame(benchmark::State& state) {
  BlobSetUp set;
  scene_time = static_cast<float>(state.range(0));
  for (auto _ : state) {
    blob_move_balls();
    blob_build();
    benchmark::DoNotOptimize(blob_object()->face_count);
  }
  state.counters["vertices"] = blob_object()->vertex_count;
  state.counters["faces"] = blob_object()->face_count;
}
BENCHMARK(BM_blob_frame)->Arg(0)->Arg(1000)->Arg(2500)->Arg(5220)->Unit(benchmark::kMillisecond);

void BM_blob_sample_field(benchmark::State& state) {
  BlobSetUp set;
  scene_time = 2500.0f;
  blob_move_balls();
  for (auto _ : state) blob_sample_field();
}
BENCHMARK(BM_blob_sample_field)->Unit(benchmark::kMillisecond);

void BM_blob_mesh_field(benchmark::State& state) {
  BlobSetUp set;
  scene_time = 2500.0f;
  blob_move_balls();
  blob_sample_field();
  for (auto _ : state) blob_mesh_field();
}
BENCHMARK(BM_blob_mesh_field)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
