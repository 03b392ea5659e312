// The card mixer in seconds of music per second of CPU, for a busy module of
// 26 channels (26 active voices, mixed at 23,746 Hz) and of 14 (44,100 Hz):
// the card alone, and the whole way to 16-bit stereo at 44,100 Hz as the WAV
// export makes it. `bench_mixer --write-module FILE [CHANNELS]` writes the
// module for timing other players on the same music.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/files.h"
#include "host/audio_output.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "music/gus.h"
#include "music/music.h"
#include "music/xm_load.h"
#include "tools/xm_testmod.h"

namespace {

constexpr int SONG_SECONDS = 60;

bool start_module(int channels) {
  machine_init();
  card_install(GUS_DEFAULT_PORT);
  xm_card_placement_reset();
  std::string path = "/tmp/bench_mixer_" + std::to_string(getpid()) + ".xm";
  if (!testmod::write_file(testmod::busy_module(channels, SONG_SECONDS), path)) return false;
  file_source = FILE_SOURCE_HOST;
  machine_capture_console([](const char*, size_t) {});
  bool ok = music_start(path.c_str());
  machine_capture_console(nullptr);
  std::remove(path.c_str());
  return ok;
}

void BM_CardOnly(benchmark::State& state) {
  int channels = int(state.range(0));
  if (!start_module(channels)) {
    state.SkipWithError("module did not start");
    return;
  }
  uint32_t rate = card_mix_rate();
  std::vector<float> buf(size_t(rate) / 10 * 2);
  double music = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) card_render(buf.data(), rate / 10);
    music += 1.0;
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["music_s_per_cpu_s"] = benchmark::Counter(music, benchmark::Counter::kIsRate);
  music_stop();
}

void BM_CardToPcm44100(benchmark::State& state) {
  int channels = int(state.range(0));
  if (!start_module(channels)) {
    state.SkipWithError("module did not start");
    return;
  }
  CardAudio audio(44100);
  std::vector<int16_t> out;
  uint32_t rate = card_mix_rate();
  double music = 0;
  for (auto _ : state) {
    out.clear();
    audio.advance(rate, out);
    music += 1.0;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["music_s_per_cpu_s"] = benchmark::Counter(music, benchmark::Counter::kIsRate);
  music_stop();
}

BENCHMARK(BM_CardOnly)->Arg(26)->Arg(14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardToPcm44100)->Arg(26)->Arg(14)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write-module") == 0) {
    int channels = argc >= 4 ? std::atoi(argv[3]) : 26;
    if (channels < 1 || channels > 32 || !testmod::write_file(testmod::busy_module(channels, SONG_SECONDS), argv[2])) {
      std::fprintf(stderr, "bench_mixer: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
