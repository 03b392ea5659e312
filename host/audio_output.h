// The card's sound on its way out: converted from the card's mixing rate to
// an output rate, as 16-bit stereo, either pulled by an audio device in real
// time or advanced in lockstep with a virtual clock for exports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/audio_resampler.h"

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

 private:
  void follow_rate(std::vector<int16_t>* out);
  void drain(std::vector<int16_t>& out, uint64_t limit);

  uint32_t out_rate_;
  Resampler rs_;
  std::vector<float> in_, pulled_;
  // advance_to_time: the stretch of time at the current mixing rate.
  uint64_t segment_ticks_ = 0, segment_rendered_ = 0, last_ticks_ = 0;
};

// The program's sound, set up once after machine_init and card_install.
// Headless: every present runs the card to that frame's time and hands frames
// and sound to the recorder. Window: an SDL audio device pulls from the card
// on its own thread; without a device, every present runs the card up to the
// wall clock so that the music, and the show, still advance.
// False (reason in *why) only when a requested export cannot start.
bool audio_open(std::string* why);

// The card's port: ULTRASND's port field when it names one (2x0), else the
// default, so that the output stage finds the card where it looks.
uint16_t audio_card_port();
