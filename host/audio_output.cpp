#include "host/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/gf1_card.h"
#include "host/keyboard.h"
#include "host/machine.h"
#include "host/recorder.h"
#include "host/runtime.h"
#include "host/video.h"

namespace {
constexpr size_t CHUNK = 2048;  // card samples per render call
}  // namespace

CardAudio::CardAudio(uint32_t out_rate) : out_rate_(out_rate) {
  rs_.configure(card_mix_rate(), out_rate_);
  in_.resize(CHUNK * 2);
  pulled_.resize(CHUNK * 2);
}

void CardAudio::drain(std::vector<int16_t>& out, uint64_t limit) {
  for (;;) {
    size_t want = std::min<uint64_t>(limit, CHUNK);
    if (want == 0) break;
    size_t n = rs_.pull(pulled_.data(), want);
    if (n == 0) break;
    size_t at = out.size();
    out.resize(at + n * 2);
    audio_to_s16(pulled_.data(), out.data() + at, n * 2);
    limit -= n;
  }
}

void CardAudio::follow_rate(std::vector<int16_t>* out) {
  uint32_t rate = card_mix_rate();
  if (rate == rs_.in_rate()) return;
  if (out != nullptr) {
    // The old rate's tail first, so the output stays continuous in time.
    rs_.finish();
    drain(*out, rs_.output_for_input() - rs_.output_produced());
  }
  rs_.configure(rate, out_rate_);
  segment_ticks_ = last_ticks_;
  segment_rendered_ = 0;
}

void CardAudio::render(int16_t* out, size_t frames) {
  size_t done = 0;
  while (done < frames) {
    {
      // Rate and samples under one lock: the main thread may reprogram the card.
      std::lock_guard<std::recursive_mutex> g(machine_lock());
      follow_rate(nullptr);
      size_t need = std::min(rs_.input_needed(frames - done), CHUNK);
      if (need > 0) {
        card_render(in_.data(), need);
        rs_.push(in_.data(), need);
      }
    }
    size_t n = rs_.pull(pulled_.data(), std::min(frames - done, CHUNK));
    audio_to_s16(pulled_.data(), out + done * 2, n * 2);
    done += n;
  }
}

void CardAudio::advance(uint64_t card_frames, std::vector<int16_t>& out) {
  follow_rate(&out);
  while (card_frames > 0) {
    size_t n = std::min<uint64_t>(card_frames, CHUNK);
    card_render(in_.data(), n);
    rs_.push(in_.data(), n);
    drain(out, UINT64_MAX);
    card_frames -= n;
  }
}

void CardAudio::advance_to_time(uint64_t ticks, uint64_t ticks_per_second, std::vector<int16_t>& out) {
  follow_rate(&out);
  uint64_t due = (ticks - segment_ticks_) * rs_.in_rate() / ticks_per_second;
  last_ticks_ = ticks;
  if (due <= segment_rendered_) return;
  uint64_t n = due - segment_rendered_;
  segment_rendered_ = due;
  advance(n, out);
}

void CardAudio::finish(std::vector<int16_t>& out) {
  rs_.finish();
  drain(out, rs_.output_for_input() - rs_.output_produced());
}

// --- the program's set-up ----------------------------------------------------

namespace {

std::unique_ptr<CardAudio> stream;
SDL_AudioDeviceID device = 0;
std::vector<int16_t> pending;
std::vector<uint32_t> frame_pixels;
std::vector<float> scratch;

void device_callback(void*, Uint8* bytes, int length) {
  stream->render(reinterpret_cast<int16_t*>(bytes), size_t(length) / 4);
}

bool open_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = device_callback;
  // The card's rate is converted here; the device may keep its own.
  stream = std::make_unique<CardAudio>(44100);
  device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    stream.reset();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  if (have.freq != 44100) stream = std::make_unique<CardAudio>(uint32_t(have.freq));
  SDL_PauseAudioDevice(device, 0);
  host_on_exit([] {
    SDL_CloseAudioDevice(device);  // waits for a running callback
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  });
  return true;
}

// No device: the card follows the wall clock, one catch-up per frame.
void pump_from_wall_clock() {
  struct Pump {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint32_t rate = 0;
    uint64_t rendered = 0;
    std::chrono::steady_clock::time_point rate_since;
  };
  auto pump = std::make_shared<Pump>();
  host_on_present([pump](uint64_t) {
    auto now = std::chrono::steady_clock::now();
    uint32_t rate = card_mix_rate();
    if (rate != pump->rate) {
      pump->rate = rate;
      pump->rendered = 0;
      pump->rate_since = now;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pump->rate_since).count();
    uint64_t due = uint64_t(ns) / 1000 * rate / 1000000;
    scratch.resize(CHUNK * 2);
    while (pump->rendered < due) {
      size_t n = std::min<uint64_t>(due - pump->rendered, CHUNK);
      card_render(scratch.data(), n);
      pump->rendered += n;
    }
  });
}

void lockstep() {
  host_on_present([](uint64_t presents) {
    const RunOptions& o = run_options();
    if (!recorder_active()) {
      // Nobody listens: run the card alone, to the same sample.
      if (!stream) stream = std::make_unique<CardAudio>(RECORD_AUDIO_RATE);
      pending.clear();
      stream->advance_to_time(presents, uint64_t(o.fps), pending);
      return;
    }
    video_current_frame(frame_pixels);
    recorder_frame(frame_pixels.data());
    pending.clear();
    stream->advance_to_time(presents, uint64_t(o.fps), pending);
    recorder_audio(pending.data(), pending.size() / 2);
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
    recorder_audio(pending.data(), pending.size() / 2);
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
  if (!open_device()) {
    std::fprintf(stderr, "demo: no audio device (%s); the show runs silent\n", SDL_GetError());
    pump_from_wall_clock();
  }
  return true;
}

uint16_t audio_card_port() {
  const char* v = std::getenv("ULTRASND");
  if (v != nullptr && v[0] == '2' && v[1] >= '1' && v[1] <= '7' && v[2] == '0')
    return static_cast<uint16_t>(0x200 + (v[1] - '0') * 0x10);
  return CARD_DEFAULT_PORT;
}
