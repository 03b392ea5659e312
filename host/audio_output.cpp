#include "host/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/export/recorder.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/sdl/audio_device.h"
#include "host/video.h"

// --- the program's set-up ----------------------------------------------------

namespace {

std::unique_ptr<CardAudio> stream;
AudioDevice device;
std::vector<int16_t> pending;
std::vector<uint32_t> frame_pixels;
std::vector<float> scratch;

bool open_device(std::string* why) {
  auto fill = [](int16_t* frames, size_t count) { stream->render(frames, count); };
  if (!device.open(sdl_audio_linked(), 44100, fill, why)) return false;
  // The card's rate is converted here; the device may keep its own.
  stream = std::make_unique<CardAudio>(device.rate());
  device.pause(false);
  host_on_exit([] { device.close(); });  // waits for a running fill
  return true;
}

// Without a device (or while a seek holds it) the card follows the machine's
// clock, one catch-up per present: it stands still in a pause, races along
// in a seek, and keeps the music with the pictures either way.
struct ClockPump {
  bool active = false;
  uint32_t rate = 0;  // 0: take a new starting point at the next present
  uint64_t since = 0, rendered = 0;
};
ClockPump pump;

void pump_card_to_clock() {
  if (!pump.active) return;
  uint64_t now = machine_now_clocks();
  uint32_t rate = card_mix_rate();
  if (rate != pump.rate) {
    pump.rate = rate;
    pump.since = now;
    pump.rendered = 0;
  }
  uint64_t due = (now - pump.since) * rate / PIT_HZ;
  scratch.resize(CARD_AUDIO_CHUNK * 2);
  while (pump.rendered < due) {
    size_t n = size_t(std::min<uint64_t>(due - pump.rendered, CARD_AUDIO_CHUNK));
    card_render(scratch.data(), n);
    pump.rendered += n;
  }
}

void follow_clock_without_device() {
  pump.active = true;
  host_on_present([](uint64_t) { pump_card_to_clock(); });
}

void lockstep() {
  host_on_present([](uint64_t presents) {
    const RunOptions& o = run_options();
    // A seek's presents run the card as any other; only what is shown is
    // recorded and hashed.
    bool take = recorder_active() && host_present_shown();
    if (take) video_current_frame(frame_pixels);
    // Nobody listening still runs the card, to the same sample.
    pending.clear();
    stream->set_gain(playback_gain());
    stream->advance_to_time(presents, uint64_t(o.fps), pending);
    if (!take) return;
    recorder_frame(frame_pixels.data(), pending.data(), pending.size() / 2);
    static bool asked_to_end = false;
    if (recorder_failed() && !asked_to_end) {
      asked_to_end = true;
      keyboard_push(SCAN_ESCAPE);
    }
  });
  host_on_exit([] {
    if (!recorder_active()) return;
    pending.clear();
    stream->finish(pending);
    recorder_tail(pending.data(), pending.size() / 2);
    // A start that failed (no usable card, a record missing) shows nothing.
    if (host_present_count() == 0) recorder_fail("the show did not start");
    if (!recorder_finish()) host_set_exit_status(1);
  });
}

}  // namespace

bool audio_open(std::string* why) {
  if (run_options().headless) {
    if (!recorder_open(why)) return false;
    stream = std::make_unique<CardAudio>(RECORD_AUDIO_RATE);
    lockstep();
    return true;
  }
  std::string no_device;
  if (!open_device(&no_device)) {
    host_say("no audio device (%s); the show runs silent\n", no_device.c_str());
    follow_clock_without_device();
    return true;
  }
  host_on_present([](uint64_t) {
    stream->set_gain(playback_gain());
    pump_card_to_clock();
  });
  return true;
}

void audio_hold(bool held, bool follow_clock) {
  if (!device.is_open()) {
    pump.rate = 0;
    return;
  }
  // Paused, the device plays silence and its fill, which runs the card, is
  // not called.
  device.pause(held);
  pump.active = held && follow_clock;
  pump.rate = 0;
}
