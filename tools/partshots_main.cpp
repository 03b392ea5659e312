// partshots N DIR [FRAME]: runs the show headless at render scale N (60
// frames a second) and writes, for every part, its FRAME-th frame (default
// 90; a shorter part's last) to DIR/partPP.png. The same FRAME at two scales
// is the same moment of the show.
// partshots --timing N [--runs R]: runs the show the same way and prints, per
// part, the processor time of its frames (everything between two presents:
// drawing, the present, the sound of the frame): median, 95th and 99th
// percentile and largest, and the whole show's mean. With R runs each frame
// counts with the least of its R times: the show does the same work for a
// frame in every run, so the least is that work without the machine's
// interruptions, which one run's percentiles follow more than the frames.
// A leading --wide runs the show on its wide frame instead (432 n x 240 n).
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "driver/demo_script.h"
#include "host/export/png.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/cli.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/runtime.h"
#include "host/video.h"
#include "tools/headless_show.h"

namespace {

std::string dir;
long wanted = 90;
uint32_t part = 0;      // part of the frames counted
long in_part = 0;       // frames of it seen
bool written = false;   // its frame is out
std::vector<uint32_t> last;
int failures = 0;

bool timing = false;
double last_cpu = -1;
std::vector<double> frame_ms[17];
int report_fd = -1;  // a run for --runs: its frames go to the parent here

// One frame's cost as a run for --runs reports it.
struct FrameCost {
  uint32_t part;
  double ms;
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void print_timing(int scale, bool wide, int runs) {
  std::printf("render scale %d%s: processor time per frame, by part%s\n", scale, wide ? ", wide" : "",
              runs > 1 ? (", each frame the least of " + std::to_string(runs) + " runs").c_str() : "");
  std::printf("part  frames  median ms  p95 ms  p99 ms  max ms\n");
  double sum = 0;
  size_t frames = 0;
  for (uint32_t p = 1; p <= 15; ++p) {
    std::vector<double>& v = frame_ms[p];
    if (v.empty()) continue;
    std::sort(v.begin(), v.end());
    auto percentile = [&](size_t pct) { return v[std::min(v.size() - 1, v.size() * pct / 100)]; };
    std::printf("%4u  %6zu  %9.2f  %6.2f  %6.2f  %6.2f\n", p, v.size(), v[v.size() / 2], percentile(95),
                percentile(99), v.back());
    for (double ms : v) sum += ms;
    frames += v.size();
  }
  if (frames > 0) std::printf("whole show: %zu frames, mean %.2f ms\n", frames, sum / double(frames));
}

void write_part() {
  if (part == 0 || part > 15 || written || last.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "/part%02u.png", part);
  std::string error;
  if (!png_write(dir + name, last.data(), video_frame_width(), video_frame_height(), video_frame_width(),
                 &error)) {
    std::fprintf(stderr, "partshots: %s\n", error.c_str());
    ++failures;
  }
  written = true;
}

// --runs: each run in a child of its own (a fresh show), its frames' costs
// read back in order; each frame keeps its least.
int time_runs(int n, bool wide, int runs) {
  std::vector<FrameCost> least;
  for (int r = 0; r < runs; ++r) {
    std::fprintf(stderr, "partshots: run %d of %d\n", r + 1, runs);
    int fds[2];
    if (pipe(fds) != 0) {
      std::perror("partshots: pipe");
      return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
      std::perror("partshots: fork");
      return 1;
    }
    if (child == 0) {
      close(fds[0]);
      report_fd = fds[1];
      // The table is the output: the runs' own lines are left out.
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
      return -1;  // main runs the show
    }
    close(fds[1]);
    std::vector<FrameCost> got;
    FrameCost cost;
    while (read(fds[0], &cost, sizeof cost) == sizeof cost) got.push_back(cost);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "partshots: run %d failed\n", r + 1);
      return 1;
    }
    if (r > 0 && got.size() != least.size()) {
      std::fprintf(stderr, "partshots: run %d had %zu frames, the first %zu\n", r + 1, got.size(), least.size());
      return 1;
    }
    if (r == 0) least = got;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].part != least[i].part) {
        std::fprintf(stderr, "partshots: run %d's frame %zu is in part %u, the first run's in %u\n", r + 1, i + 1,
                     got[i].part, least[i].part);
        return 1;
      }
      least[i].ms = std::min(least[i].ms, got[i].ms);
    }
  }
  for (const FrameCost& c : least) frame_ms[c.part].push_back(c.ms);
  print_timing(n, wide, runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool wide = argc > 1 && std::string(argv[1]) == "--wide";
  if (wide) {
    --argc;
    ++argv;
  }
  int runs = 1;
  if (argc == 5 && std::string(argv[1]) == "--timing" && std::string(argv[3]) == "--runs") {
    long r = 0;
    if (!parse_long(argv[4], 1, 100, &r)) {
      std::fprintf(stderr, "partshots: --runs 1-100\n");
      return 2;
    }
    runs = int(r);
    argc = 3;
  }
  if (argc == 3 && std::string(argv[1]) == "--timing") {
    timing = true;
  } else if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: partshots [--wide] N DIR [FRAME]\n       partshots [--wide] --timing N [--runs R]\n");
    return 2;
  }
  long scale = 0;
  if (!parse_long(argv[timing ? 2 : 1], 1, 4, &scale)) {
    std::fprintf(stderr, "partshots: render scale 1-4\n");
    return 2;
  }
  const int n = int(scale);
  dir = argv[2];
  if (argc == 4 && !parse_long(argv[3], 1, 1000000, &wanted)) {
    std::fprintf(stderr, "partshots: FRAME from 1\n");
    return 2;
  }
  if (timing && runs > 1) {
    const int status = time_runs(n, wide, runs);
    if (status >= 0) return status;
  }
  std::string why;
  if (!headless_show_open(60, n, &why, wide)) {
    std::fprintf(stderr, "partshots: %s\n", why.c_str());
    return 1;
  }
  if (timing) {
    host_on_present([](uint64_t) {
      const double now = thread_cpu_ms();
      const uint32_t p = demo_script_state().part;
      if (last_cpu >= 0 && p <= 16) {
        frame_ms[p].push_back(now - last_cpu);
        const FrameCost cost{p, now - last_cpu};
        if (report_fd >= 0 && write(report_fd, &cost, sizeof cost) != sizeof cost) _exit(1);
      }
      last_cpu = thread_cpu_ms();  // the hooks' own time is left out
    });
    host_on_exit([] {
      if (report_fd < 0) print_timing(run_options().render_scale, run_options().wide, 1);
    });
    demo_main();
  }
  host_on_present([](uint64_t) {
    const uint32_t now = demo_script_state().part;
    if (now != part) {
      write_part();
      part = now;
      in_part = 0;
      written = false;
    }
    video_current_frame(last);
    if (++in_part == wanted) write_part();
  });
  host_on_exit([] {
    write_part();
    if (failures != 0) host_set_exit_status(1);
  });
  demo_main();
}
