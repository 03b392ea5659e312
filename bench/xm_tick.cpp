// Player ticks per second on a 32-channel module that keeps every channel
// busy (notes, slides, vibrato, arpeggio, retriggers, envelopes). The output
// stage's part is played by clearing the voice flags after each tick.
#include <benchmark/benchmark.h>

#include <vector>

#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "music/xm_load.h"
#include "music/xm_player.h"
#include "tests/music/xm_builder.h"
#include "tools/record_image.h"

namespace {

void ignore_init(uint32_t) {}
bool accept_upload(uint32_t, const uint8_t*, uint32_t) { return true; }

void BM_XmTick(benchmark::State& state) {
  machine_init();
  file_source = FILE_SOURCE_RECORDS;
  card_init_hook = ignore_init;
  card_upload_hook = accept_upload;
  uint16_t channels = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> image;
  std::vector<BuiltRecord> built;
  append_record(image, built, "bench.xm", build_xm(busy_module(channels, 4, 64)));
  RecordIndexEntry index{built[0].name.c_str(), built[0].name_offset};
  records_use_image(image.data(), uint32_t(image.size()), &index, 1);
  xm_card_placement_reset();
  if (!xm_load(record_name_field("bench.xm"))) {
    state.SkipWithError("module did not load");
    return;
  }
  Voice* voices = xm_voices();
  for (auto _ : state) {
    xm_tick();
    for (uint32_t c = 0; c < channels; ++c) {
      voices[c].flags = (voices[c].flags & VOICE_PITCH_TEMP) ? VOICE_PITCH : 0;
    }
    benchmark::DoNotOptimize(voices[0]);
  }
  state.SetItemsProcessed(state.iterations());
  xm_release();
}
BENCHMARK(BM_XmTick)->Arg(32)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
