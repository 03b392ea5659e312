// The start-up that stands in for the DOS extender: prints its banner, takes
// the two heap arenas from the host, sets up the emulated machine and the
// display back end, and enters demo_main.
#include <signal.h>

#include <cstdio>
#include <new>
#include <string>

#include "display/ds32.h"
#include "driver/demo.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/export/frame_dump.h"
#include "host/export/output_file.h"
#include "host/export/recorder.h"
#include "host/options.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/video.h"

namespace {

// SIGINT, SIGTERM and SIGHUP (the terminal gone): the first is Escape, the
// next ends the program now.
void on_signal(int sig) {
  if (!host_request_quit()) host_abort(128 + sig);
}

// First thing, so that no signal finds the default action (the window
// library leaves a handler that is already there alone). A signal that came
// while they were blocked is taken now.
void handle_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&handled, sig);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

bool banner_shown = false;

// A start that cannot have what it needs ends as the show's own failed
// starts do: one line saying what, the closing line, status 1.
int start_failed(const std::string& what) {
  host_say("%s\n", what.c_str());
  demo_print_closing_line();
  return 1;
}

// Any other allocation the program cannot have (the window and sound
// libraries, the recorder's buffers, the options) ends the run the same way,
// removing what an export had half written; before the banner, with the one
// line alone.
[[noreturn]] void out_of_memory() {
  host_say("out of memory\n");
  if (banner_shown) demo_print_closing_line();
  host_abort(1);
}

int start(int argc, char** argv) {
  std::string out, err;
  int status = parse_options(argc, argv, &run_options(), &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  if (status >= 0) return status;
  const RunOptions& o = run_options();
  // The console stays off an export that goes to standard output.
  if (output_is_stdout(o.wav) || output_is_stdout(o.record) || output_is_stdout(o.hashes)) machine_set_console(stderr);
  // Outputs that cannot be written end the run before anything starts.
  std::string why;
  if (!recorder_check_outputs(&why) || (!o.dump_frames.empty() && !frame_dump_open(o.dump_frames, &why))) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  console_print(EXTENDER_BANNER);
  banner_shown = true;

  video_set_frame_geometry();
  if (!machine_init(arenas::show_high_heap_bytes(frame_scale))) {
    return start_failed("not enough memory for the emulated machine (" +
                        std::to_string((arenas::LOW_ARENA_BYTES + arenas::show_high_heap_bytes(frame_scale)) >> 20) + " MiB)");
  }
  const VbeAdapter adapter = vbe_default_adapter(frame_scale, frame_base_width);
  if (!vbe_install(adapter)) {
    return start_failed("not enough memory for the display adapter (" +
                        std::to_string(adapter.video_memory_bytes >> 20) + " MiB)");
  }
  // After the two above: a new handler would take their failures too.
  std::set_new_handler(out_of_memory);
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);

  if (!run_options().headless && !video_sdl_open(&why)) {
    host_say(
                 "no display (%s); running headless, nothing is shown or heard "
                 "(--record FILE makes a video)\n",
                 why.c_str());
    run_options().headless = true;
  }
  if (run_options().headless && !video_headless_open(&why)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  // The sound card, and whatever pulls its sound, before the show starts it.
  if (!card_install(card_port_from_environment())) {
    return start_failed("not enough memory for the sound card (" + std::to_string(GF1_MAX_MEMORY >> 20) + " MiB)");
  }
  if (!audio_open(&why)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  playback_set_volume(o.volume);
  if (o.part > 1) playback_seek(uint32_t(o.part));
  demo_main();
}

}  // namespace

int main(int argc, char** argv) {
  handle_signals();
  set_program_name(argv[0]);
  // Only the start before the new handler is set throws.
  try {
    return start(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}
