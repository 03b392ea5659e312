// Headless back end: one virtual clock drives the run. Every present moves
// the clock to the next output frame's time, so each run gives the same
// frames.
#include "host/export/frame_dump.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/playback.h"
#include "host/runtime.h"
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
  vbe_on_display_start([] {
    RunOptions& opt = run_options();
    uint64_t n = host_present_count() + 1;
    // The next output frame's time; reads of the clock inside the pacing
    // wait may move it on by single clocks, never back.
    machine_set_virtual_clocks(n * PIT_HZ / uint64_t(opt.fps));
    bool shown = playback_present();
    uint64_t number = host_shown_count() + 1;
    if (shown && frame_dump_active() && !frame_dump_write(number)) {
      host_set_exit_status(1);
      keyboard_push(SCAN_ESCAPE);
    }
    host_run_present_hooks(shown);
    if (shown && opt.frames >= 0 && number >= uint64_t(opt.frames)) keyboard_push(SCAN_ESCAPE);
  });
  return true;
}
