// The scene's hot paths: one scene update of a show-sized scene (12 objects,
// 3 cameras, 6 lights, 25 nodes), loading a ~20 KB 3DS file, and the table
// reciprocal square root against 1/std::sqrt.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "display/frame_clock.h"
#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "render/render.h"
#include "scene/scene_load.h"
#include "scene/scene_update.h"
#include "tools/record_image.h"
#include "tools/tds_writer.h"

namespace {

// The record image and its single index entry are handed to records_use_image by pointer. They are
// globals, so they outlive every load that reads them.
std::vector<uint8_t> g_image;
RecordIndexEntry g_index;

// The show-sized scene as the record "bench.3ds"; returns its size.
size_t set_up() {
  machine_init();
  math_tables_init();
  render_state.screen_width = render_state.view_width = 320;
  file_source = FILE_SOURCE_RECORDS;
  // The 3DS bytes are generated from tds::animated_scene and then stored as a record.
  std::vector<uint8_t> bytes = tds::write(tds::animated_scene(12, 3, 6, 12));
  g_image.clear();
  std::vector<BuiltRecord> built;
  append_record(g_image, built, "bench.3ds", bytes);
  // The index entry takes its name offset from the first record that append_record built.
  g_index = {"bench.3ds", built[0].name_offset};
  records_use_image(g_image.data(), uint32_t(g_image.size()), &g_index, 1);
  return bytes.size();
}

void BM_SceneUpdate(benchmark::State& state) {
  set_up();
  Scene scene{};
  if (!scene_load(record_name_field("bench.3ds"), scene)) {
    state.SkipWithError("scene did not load");
    return;
  }
  // t advances by 1.02 per update, so each call sees a new, non-integer time. scene_time_int is t
  // rounded: 1.02 gives 1, 2.04 gives 2 and 3.06 gives 3.
  float t = 0;
  for (auto _ : state) {
    scene_time = t;
    scene_time_int = int32_t(std::nearbyint(t));
    scene_update(scene);
    benchmark::DoNotOptimize(scene.cameras->matrix);
    t += 1.02f;
  }
  state.counters["nodes"] = scene.node_count;
  scene_release(scene);
}
BENCHMARK(BM_SceneUpdate);

void BM_SceneLoad(benchmark::State& state) {
  size_t bytes = set_up();
  for (auto _ : state) {
    Scene scene{};
    if (!scene_load(record_name_field("bench.3ds"), scene)) {
      state.SkipWithError("scene did not load");
      return;
    }
    scene_release(scene);
  }
  state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_SceneLoad);

// A file of `count` dummy nodes in shallow chains, each with one position key,
// under one small mesh: the loader's cost per node, which must not grow with
// the nodes already loaded.
std::vector<uint8_t> many_nodes(uint32_t count) {
  // Keeps only the generated scene's first node, appends the dummies after it, and then erases
  // that first node, leaving only the dummies.
  tds::Scene s = tds::animated_scene(1, 0, 0, 1);
  s.nodes.resize(1);
  for (uint32_t i = 0; i < count; ++i) {
    // Each index divisible by 8 starts a new chain with no parent. Every other node hangs under
    // the node before it.
    int16_t parent = i % 8 == 0 ? int16_t(-1) : int16_t(i - 1);
    tds::Node n = tds::node(tds::OBJECT_NODE, "$$$DUMMY", parent, uint16_t(i));
    n.position.push_back(tds::key(0, {float(i), 0, 0}));
    s.nodes.push_back(n);
  }
  s.nodes.erase(s.nodes.begin());
  return tds::write(s);
}

// Repeats set_up's steps with the generated file instead of the show scene, at 5,000 to 40,000
// nodes.
void BM_SceneLoadNodes(benchmark::State& state) {
  machine_init();
  math_tables_init();
  render_state.screen_width = render_state.view_width = 320;
  file_source = FILE_SOURCE_RECORDS;
  std::vector<uint8_t> bytes = many_nodes(uint32_t(state.range(0)));
  g_image.clear();
  std::vector<BuiltRecord> built;
  append_record(g_image, built, "nodes.3ds", bytes);
  g_index = {"nodes.3ds", built[0].name_offset};
  records_use_image(g_image.data(), uint32_t(g_image.size()), &g_index, 1);
  for (auto _ : state) {
    Scene scene{};
    if (!scene_load(record_name_field("nodes.3ds"), scene)) {
      state.SkipWithError("scene did not load");
      return;
    }
    state.counters["nodes"] = scene.node_count;
    scene_release(scene);
  }
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_SceneLoadNodes)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

std::vector<float> rsqrt_inputs() {
  std::vector<float> v(4096);
  // The inputs run from 0.001 to 0.001 + 4095 x 3.7, about 15,151.5, and all are positive.
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0.001f + float(i) * 3.7f;
  return v;
}

void BM_FastRsqrt(benchmark::State& state) {
  // set_up runs math_tables_init, which the table version needs. BM_StdRsqrt needs no setup.
  set_up();
  std::vector<float> in = rsqrt_inputs();
  for (auto _ : state) {
    float sum = 0;
    // Summing keeps every result live, so none of the calls can be dropped.
    for (float x : in) sum += fast_rsqrt(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FastRsqrt);

void BM_StdRsqrt(benchmark::State& state) {
  std::vector<float> in = rsqrt_inputs();
  for (auto _ : state) {
    float sum = 0;
    for (float x : in) sum += 1.0f / std::sqrt(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_StdRsqrt);

}  // namespace

BENCHMARK_MAIN();
