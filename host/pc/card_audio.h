// The card's sound on its way out: converted from the card's mixing rate to
// an output rate, as 16-bit stereo, either pulled by an audio device in real
// time or advanced in lockstep with a virtual clock for exports.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/pc/audio_resampler.h"

constexpr size_t CARD_AUDIO_CHUNK = 2048;  // card samples per render call

class CardAudio {
 public:
  explicit CardAudio(uint32_t out_rate);
  uint32_t out_rate() const { return out_rate_; }

  // Real time: exactly `frames` output frames, running the card as far as
  // they need.
  void render(int16_t* out, size_t frames);
  // Lockstep: runs the card `card_frames` samples on and appends the output
  // frames that allows to `out` (interleaved stereo).
  void advance(uint64_t card_frames, std::vector<int16_t>& out);
  // Lockstep: runs the card up to `ticks` / `ticks_per_second` seconds after
  // the first call, exactly, whatever its mixing rate did meanwhile.
  void advance_to_time(uint64_t ticks, uint64_t ticks_per_second, std::vector<int16_t>& out);
  // Ends the stream: the output still held back by the resampler comes out.
  void finish(std::vector<int16_t>& out);
  // Scales everything from here on (1 leaves the card's level), before the
  // conversion to 16 bits. Any thread may set it while another renders.
  void set_gain(float gain) { gain_.store(gain, std::memory_order_relaxed); }

 private:
  void follow_rate(std::vector<int16_t>* out);
  void drain(std::vector<int16_t>& out, uint64_t limit);
  void to_s16(float* in, int16_t* out, size_t samples) const;

  uint32_t out_rate_;
  std::atomic<float> gain_{1.0f};
  Resampler rs_;
  std::vector<float> in_, pulled_;
  // advance_to_time: the stretch of time at the current mixing rate.
  uint64_t segment_ticks_ = 0, segment_rendered_ = 0, last_ticks_ = 0;
};
