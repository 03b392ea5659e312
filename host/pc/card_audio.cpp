/*
 * Runs the emulated card and converts its stereo float output through a Resampler to out_rate_ as
 * interleaved 16-bit PCM. render serves a real-time device: under machine_lock it has the card
 * produce only the input the resampler still lacks, then pulls. advance and advance_to_time
 * instead push whole chunks in step with a virtual clock. follow_rate reconfigures the resampler
 * whenever card_mix_rate changes, and in lockstep mode it first flushes the old rate's tail.
 */
#include "host/pc/card_audio.h"

#include <algorithm>
#include <mutex>

#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"

namespace {
constexpr size_t CHUNK = CARD_AUDIO_CHUNK;
}  // namespace

CardAudio::CardAudio(uint32_t out_rate) : out_rate_(out_rate) {
  rs_.configure(card_mix_rate(), out_rate_);
  // CHUNK stereo frames each, which is why every card_render, push and pull is capped at CHUNK.
  in_.resize(CHUNK * 2);
  pulled_.resize(CHUNK * 2);
}

void CardAudio::to_s16(float* in, int16_t* out, size_t samples) const {
  const float gain = gain_.load(std::memory_order_relaxed);
  // Skipping the multiply at gain 1 leaves the samples exactly as they are; otherwise in is scaled
  // in place.
  if (gain != 1.0f)
    for (size_t i = 0; i < samples; ++i) in[i] *= gain;
  audio_to_s16(in, out, samples);
}

void CardAudio::drain(std::vector<int16_t>& out, uint64_t limit) {
  for (;;) {
    // limit counts the output frames still allowed; UINT64_MAX drains whatever is available.
    size_t want = size_t(std::min<uint64_t>(limit, CHUNK));
    if (want == 0) break;
    size_t n = rs_.pull(pulled_.data(), want);
    if (n == 0) break;
    size_t at = out.size();
    out.resize(at + n * 2);
    to_s16(pulled_.data(), out.data() + at, n * 2);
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
  // The new rate's segment starts at the last time seen, so advance_to_time counts its samples
  // from the change.
  segment_ticks_ = last_ticks_;
  segment_rendered_ = 0;
}

void CardAudio::render(int16_t* out, size_t frames) {
  size_t done = 0;
  while (done < frames) {
    {
      // Rate and samples under one lock: the main thread may reprogram the card.
      std::lock_guard<std::recursive_mutex> g(machine_lock());
      // With a null out, the old rate's held-back tail is dropped rather than played.
      follow_rate(nullptr);
      // Capped at CHUNK; the loop repeats until frames output frames are done.
      size_t need = std::min(rs_.input_needed(frames - done), CHUNK);
      if (need > 0) {
        card_render(in_.data(), need);
        rs_.push(in_.data(), need);
      }
    }
    size_t n = rs_.pull(pulled_.data(), std::min(frames - done, CHUNK));
    to_s16(pulled_.data(), out + done * 2, n * 2);
    done += n;
  }
}

void CardAudio::advance(uint64_t card_frames, std::vector<int16_t>& out) {
  follow_rate(&out);
  // At the output rate the resampler passes samples through: straight to PCM.
  const bool same_rate = rs_.in_rate() == out_rate_;
  while (card_frames > 0) {
    size_t n = size_t(std::min<uint64_t>(card_frames, CHUNK));
    card_render(in_.data(), n);
    if (same_rate) {
      size_t at = out.size();
      out.resize(at + n * 2);
      to_s16(in_.data(), out.data() + at, n * 2);
      card_frames -= n;
      continue;
    }
    rs_.push(in_.data(), n);
    drain(out, UINT64_MAX);
    card_frames -= n;
  }
}

void CardAudio::advance_to_time(uint64_t ticks, uint64_t ticks_per_second, std::vector<int16_t>& out) {
  follow_rate(&out);
  // Counted from the segment start, so rounding does not build up: at 44100 Hz, with ticks 90 out
  // of 60 per second from 0, 66150 samples are due.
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
