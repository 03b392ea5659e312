// The headless show of the i386 build: the emulated PC on the virtual clock,
// one output frame per present, as `demo --headless` runs it, writing the
// same per-frame hashes. It exists to compare the x87 build's frames and
// sound with the native ones, so it has no window, sound device or export
// other than the hashes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/options.h"
#include "host/playback.h"
#include "host/export/run_digest.h"
#include "host/runtime.h"
#include "host/pc/vbe.h"
#include "host/video.h"

namespace {

constexpr uint32_t SOUND_RATE = 44100;  // as the native headless run's

std::vector<int16_t> samples;
std::vector<uint32_t> pixels;

int refuse(const char* what) {
  host_say("%s is not available in this build (headless hashes only)\n", what);
  return 2;
}

bool write_text(const std::string& path, const std::string& text) {
  std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr && f != stdout) ok = std::fclose(f) == 0 && ok;
  if (!ok) host_say("cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

// newlib's maths, linked ahead of the system's, set errno through this.
extern "C" int* __errno() { return &errno; }

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  std::string out, err;
  RunOptions& o = run_options();
  int status = parse_options(argc, argv, &o, &out, &err);
  std::fputs(out.c_str(), stdout);
  std::fputs(err.c_str(), stderr);
  if (status >= 0) return status;
  if (!o.record.empty()) return refuse("--record");
  if (!o.wav.empty()) return refuse("--wav");
  if (!o.dump_frames.empty()) return refuse("--dump-frames");
  if (o.render_scale != 1) return refuse("--render-scale");
  if (o.wide) return refuse("--wide");
  if (o.fps < 1 || o.fps > 1000) {
    host_say("frame rate out of range\n");
    return 2;
  }
  o.headless = true;
  console_print(EXTENDER_BANNER);
  if (!machine_init(arenas::show_high_heap_bytes(1)) || !vbe_install(vbe_default_adapter(1))) {
    host_say("not enough memory for the emulated machine\n");
    return 1;
  }
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  // The DOS program's MMX paths instead of the plain ones (test-i386).
  const char* mmx = std::getenv("SHOW_I386_MMX");
  machine_use_mmx(mmx != nullptr && std::string(mmx) == "1");

  const uint64_t fps = uint64_t(o.fps);
  machine_set_time_source(TimeSource::Virtual);
  pit_set_refresh_hz(double(fps));
  vbe_on_display_start([fps] {
    machine_set_virtual_clocks((host_present_count() + 1) * PIT_HZ / fps);
    bool shown = playback_present();
    host_run_present_hooks(shown);
    if (shown && run_options().frames >= 0 && host_shown_count() >= uint64_t(run_options().frames))
      keyboard_push(SCAN_ESCAPE);
  });

  card_install(card_port_from_environment());
  static CardAudio sound(SOUND_RATE);
  static RunDigest digest;
  host_on_present([fps](uint64_t presents) {
    samples.clear();
    sound.advance_to_time(presents, fps, samples);
    if (!host_present_shown()) return;
    video_current_frame(pixels);
    digest.frame(pixels.data(), pixels.size(), samples.data(), samples.size() / 2);
  });
  host_on_exit([] {
    samples.clear();
    sound.finish(samples);
    digest.tail(samples.data(), samples.size() / 2);
    if (!run_options().hashes.empty() && !write_text(run_options().hashes, digest.text()))
      host_set_exit_status(1);
  });
  if (o.part > 1) playback_seek(uint32_t(o.part));
  demo_main();
}
