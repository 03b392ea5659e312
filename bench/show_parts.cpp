// The whole show headless, as `demo --headless` runs it, with every part's
// cost a frame: CPU time (median, 95th percentile, largest), instructions
// (the processor's counter where the kernel offers it) and the sound's share.
//
//   bench_show_parts [--frames N]
//
// A frame's cost runs from one present to the next: drawing, the page copy
// and the card's sound for that frame. The sound is what the audio hook
// takes inside the present (the card's mix, the music's ticks on its timer,
// the resampler).
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/runtime.h"
#include "host/video.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

namespace {

struct Frame {
  uint32_t part;
  double cpu_ms, sound_ms;
  double instructions;  // negative: no counter
};

constexpr uint32_t START_UP = 17;
std::vector<Frame> frames;
int counter_fd = -1;
std::string counter_missing;
double last_cpu_ms = 0.0, mark_cpu_ms = 0.0;
double last_instructions = 0.0;

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void open_counter() {
  perf_event_attr a{};
  a.type = PERF_TYPE_HARDWARE;
  a.size = sizeof a;
  a.config = PERF_COUNT_HW_INSTRUCTIONS;
  a.exclude_kernel = 1;
  a.exclude_hv = 1;
  counter_fd = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
  if (counter_fd < 0) {
    counter_missing = std::strerror(errno);
    return;
  }
  uint64_t probe = 0;
  if (read(counter_fd, &probe, sizeof probe) != ssize_t(sizeof probe)) {
    counter_missing = "the counter cannot be read";
    close(counter_fd);
    counter_fd = -1;
  }
}

double instructions() {
  uint64_t n = 0;
  if (counter_fd < 0 || read(counter_fd, &n, sizeof n) != ssize_t(sizeof n)) return -1.0;
  return double(n);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // Nearest rank: the smallest value with at least p of the values at or below it.
  size_t rank = size_t(p * double(v.size()) + 0.999999);
  return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

std::string part_name(uint32_t part) {
  if (part == START_UP) return "start-up";
  if (part == 0) return "before 1";
  if (part > 15) return "after 15";
  return std::to_string(part);
}

void print_table() {
  std::printf("\n| part | frames | CPU ms a frame: median | 95th pct | largest | instructions a frame (median) | sound |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  double all_cpu = 0.0, all_sound = 0.0;
  std::vector<double> all_ms, all_ins;
  for (uint32_t part : {START_UP, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u,
                        15u, 16u}) {
    std::vector<double> ms, ins;
    double cpu = 0.0, sound = 0.0;
    for (const Frame& f : frames) {
      if (f.part != part) continue;
      ms.push_back(f.cpu_ms);
      if (f.instructions >= 0.0) ins.push_back(f.instructions);
      cpu += f.cpu_ms;
      sound += f.sound_ms;
    }
    if (ms.empty()) continue;
    if (part == START_UP) {
      std::printf("| start-up and first frame | 1 | %.1f ms | | | | |\n", cpu);
      continue;
    }
    all_cpu += cpu;
    all_sound += sound;
    all_ms.insert(all_ms.end(), ms.begin(), ms.end());
    all_ins.insert(all_ins.end(), ins.begin(), ins.end());
    std::string in = ins.empty() ? "n/a" : std::to_string(int64_t(percentile(ins, 0.5) + 0.5));
    std::printf("| %s | %zu | %.3f | %.3f | %.3f | %s | %.0f %% |\n", part_name(part).c_str(),
                ms.size(), percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0), in.c_str(),
                cpu > 0.0 ? 100.0 * sound / cpu : 0.0);
  }
  std::string in = all_ins.empty() ? "n/a" : std::to_string(int64_t(percentile(all_ins, 0.5) + 0.5));
  std::printf("| whole show | %zu | %.3f | %.3f | %.3f | %s | %.0f %% |\n", all_ms.size(),
              percentile(all_ms, 0.5), percentile(all_ms, 0.95), percentile(all_ms, 1.0), in.c_str(),
              all_cpu > 0.0 ? 100.0 * all_sound / all_cpu : 0.0);
  std::printf("\nframes %.0f ms of CPU, the sound %.0f ms of it; process CPU %.0f ms (start-up included)\n",
              all_cpu, all_sound, cpu_ms());
  if (counter_fd < 0)
    std::printf("instructions: no counter here (%s); under valgrind --tool=callgrind each part's\n"
                "instructions are the totals of its own dump\n",
                counter_missing.c_str());
  std::fflush(stdout);
}

// Runs first in every present: closes the frame that ends here.
void frame_start(uint64_t) {
  double now = cpu_ms();
  double ins = instructions();
  // The first frame carries the start-up (textures, module, card): kept apart.
  uint32_t part = frames.empty() ? START_UP : demo_script_state().part;
  if (!frames.empty() && part != frames.back().part) {
    // Under callgrind: everything since the last dump is that part's.
    CALLGRIND_DUMP_STATS_AT(("part " + part_name(frames.back().part)).c_str());
  }
  frames.push_back(Frame{part, now - last_cpu_ms, 0.0,
                         ins < 0.0 ? -1.0 : ins - last_instructions});
  last_cpu_ms = now;
  last_instructions = ins;
  mark_cpu_ms = now;
}

// Runs after the audio hook: what lies between is the frame's sound.
void frame_sound_done(uint64_t) {
  double now = cpu_ms();
  frames.back().sound_ms = now - mark_cpu_ms;
}

int usage(const char* why) {
  if (why) std::fprintf(stderr, "bench_show_parts: %s (--help for usage)\n", why);
  else
    std::printf(
        "usage: bench_show_parts [--frames N]\n"
        "Runs the show headless (as demo --headless) and prints each part's CPU time a frame\n"
        "(median, 95th percentile, largest), instructions a frame and the sound's share.\n");
  return why ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  RunOptions& o = run_options();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(nullptr);
    if (a == "--frames" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1) return usage("--frames needs a whole number of at least 1");
      o.frames = n;
      continue;
    }
    return usage(("unknown argument " + a).c_str());
  }
  o.headless = true;
  frames.reserve(11000);
  open_counter();

  machine_init();
  vbe_install(vbe_default_adapter());
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  std::string why;
  if (!video_headless_open(&why)) {
    std::fprintf(stderr, "bench_show_parts: %s\n", why.c_str());
    return 1;
  }
  card_install(card_port_from_environment());
  host_on_present(frame_start);
  if (!audio_open(&why)) {
    std::fprintf(stderr, "bench_show_parts: %s\n", why.c_str());
    return 1;
  }
  host_on_present(frame_sound_done);
  host_on_exit(print_table);
  last_cpu_ms = cpu_ms();
  last_instructions = instructions();
  demo_main();
}
