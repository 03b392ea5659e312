// The show in a web page, run by the page's worker (show-worker.js). The
// page is the machine: the show runs its own loops on a virtual clock at 60
// frames a second, as headless runs do, and every present hands the page
// the picture, the sound up to the next frame and the running part. Before
// that the show sleeps, giving the browser its turn, for as long as the
// page asks: until its sound has started, while its sound queue is full, or
// while it is paused. A seek's presents hand over nothing.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display/ds32.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/export/run_digest.h"
#include "host/options.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/video.h"
#include "music/gus.h"

// The page's side, in show.js.
// clang-format off
EM_JS(void, page_frame, (const uint8_t* rgba, const int16_t* sound, uint32_t sound_frames, uint32_t part), {
  Module.showPage.frame(rgba, sound, sound_frames, part);
});
// A seek's progress: the part sought, and the show's seconds run and to run.
EM_JS(void, page_seeking, (uint32_t part, double done, double total), {
  Module.showPage.seeking(part, done, total);
});
// Milliseconds to sleep before asking again; 0 goes on; -1 yields once.
EM_JS(int32_t, page_wait_ms, (), { return Module.showPage.waitMs(); });
// The next scan code the page has queued (or PAGE_NEXT_PART), or -1.
EM_JS(int32_t, page_take_key, (), { return Module.showPage.takeKey(); });
EM_JS(void, page_end, (const int16_t* sound, uint32_t sound_frames, const char* digest), {
  Module.showPage.end(sound, sound_frames, UTF8ToString(digest));
});
// clang-format on

namespace {

constexpr uint64_t FPS = 60;
constexpr uint32_t SOUND_RATE = 44100;
constexpr int32_t PAGE_NEXT_PART = 0x100;  // not a scan code: Page Down or N
// A seek gives the browser a turn this often, so the page stays responsive.
constexpr double SEEK_TURN_MS = 30;

std::unique_ptr<CardAudio> sound;
std::vector<int16_t> samples;
std::vector<uint32_t> pixels, rgba;
RunDigest digest;

void to_rgba(const std::vector<uint32_t>& from, std::vector<uint32_t>& to) {
  to.resize(from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    uint32_t p = from[i];  // 0x00RRGGBB; the canvas wants the bytes R, G, B, A
    to[i] = 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
  }
}

void take_keys() {
  for (int32_t key; (key = page_take_key()) >= 0;) {
    if (key == PAGE_NEXT_PART)
      playback_seek_next();
    else
      keyboard_push(uint8_t(key));
  }
}

double last_turn = 0;

void present(uint64_t presents) {
  samples.clear();
  sound->advance_to_time(presents, FPS, samples);
  if (!host_present_shown()) {
    // Nobody sees a seek: the card still runs on to the same sample.
    take_keys();
    if (emscripten_get_now() - last_turn >= SEEK_TURN_MS) {
      const uint32_t target = playback_seek_target();
      if (target != 0)
        page_seeking(target, double(presents) / double(FPS), playback_part_start_seconds(target));
      emscripten_sleep(0);
      last_turn = emscripten_get_now();
    }
    return;
  }
  video_current_frame(pixels);
  digest.frame(pixels.data(), pixels.size(), samples.data(), samples.size() / 2);
  to_rgba(pixels, rgba);
  // Before the page's sound has started, the first frame waits here.
  for (;;) {
    take_keys();
    int32_t ms = page_wait_ms();
    if (ms == 0) break;
    emscripten_sleep(ms > 0 ? uint32_t(ms) : 0);
    if (ms < 0) break;
  }
  page_frame(reinterpret_cast<const uint8_t*>(rgba.data()), samples.data(),
             uint32_t(samples.size() / 2), demo_script_state().part);
}

}  // namespace

// The page passes its address's options (--part N, --render-scale N,
// --wide) as arguments.
int main(int argc, char** argv) {
  std::string out, err;
  if (parse_options(argc, argv, &run_options(), &out, &err) >= 0) {
    std::fprintf(stderr, "%s", err.c_str());
    run_options().part = 0;
    run_options().render_scale = 1;
    run_options().wide = false;
  }
  video_set_frame_geometry();
  console_print(EXTENDER_BANNER);
  if (!machine_init(arenas::show_high_heap_bytes(frame_scale)) || !vbe_install(vbe_default_adapter(frame_scale, frame_base_width)) ||
      !card_install(GUS_DEFAULT_PORT)) {
    std::fprintf(stderr, "demo: out of memory\n");
    return 1;
  }
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);

  run_options().headless = true;
  run_options().fps = int(FPS);
  machine_set_time_source(TimeSource::Virtual);
  pit_set_refresh_hz(double(FPS));
  vbe_on_display_start([] {
    machine_set_virtual_clocks((host_present_count() + 1) * PIT_HZ / FPS);
    host_run_present_hooks(playback_present());
  });

  sound = std::make_unique<CardAudio>(SOUND_RATE);
  host_on_present(present);
  host_on_exit([] {
    samples.clear();
    sound->finish(samples);
    digest.tail(samples.data(), samples.size() / 2);
    page_end(samples.data(), uint32_t(samples.size() / 2), digest.text().c_str());
  });
  if (run_options().part > 1) playback_seek(uint32_t(run_options().part));
  demo_main();
}
