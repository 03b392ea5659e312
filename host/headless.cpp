// Headless back end: one virtual clock drives the run. Every present moves
// the clock to the next output frame's time, so each run gives the same
// frames; frames can be written as numbered PNG files.
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "host/keyboard.h"
#include "host/machine.h"
#include "host/png.h"
#include "host/runtime.h"
#include "host/vbe.h"
#include "host/video.h"

bool video_headless_open(std::string* why) {
  RunOptions& o = run_options();
  o.headless = true;
  if (o.fps < 1 || o.fps > 1000) {
    *why = "frame rate out of range";
    return false;
  }
  machine_set_time_source(TimeSource::Virtual);
  pit_set_refresh_hz(double(o.fps));
  if (!o.dump_frames.empty()) {
    ::mkdir(o.dump_frames.c_str(), 0755);
    struct stat st;
    if (::stat(o.dump_frames.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *why = "cannot create directory " + o.dump_frames;
      return false;
    }
  }
  vbe_on_display_start([] {
    RunOptions& opt = run_options();
    uint64_t n = host_present_count() + 1;
    // The next output frame's time; reads of the clock inside the pacing
    // wait may move it on by single clocks, never back.
    machine_set_virtual_clocks(n * PIT_HZ / uint64_t(opt.fps));
    if (!opt.dump_frames.empty()) {
      static std::vector<uint32_t> pixels;
      video_current_frame(pixels);
      char name[64];
      std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(n));
      std::string error;
      if (!png_write(opt.dump_frames + name, pixels.data(), 320, 240, 320, &error)) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        opt.dump_frames.clear();
        host_set_exit_status(1);
        keyboard_push(SCAN_ESCAPE);
      }
    }
    host_run_present_hooks();
    if (opt.frames >= 0 && n >= uint64_t(opt.frames)) keyboard_push(SCAN_ESCAPE);
  });
  return true;
}
