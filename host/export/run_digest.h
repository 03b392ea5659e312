// Fingerprints of a run's output: one line per presented frame with a hash of
// its picture and of the sound that belongs to it, and a closing line for the
// whole sound. Two runs gave the same pictures and the same samples exactly
// when their texts are equal, and the first differing line names the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// 64-bit FNV-1a over 32-bit words, continuing from `h`.
constexpr uint64_t DIGEST_START = 0xCBF29CE484222325ull;
uint64_t digest_words(const uint32_t* words, size_t count, uint64_t h = DIGEST_START);

class RunDigest {
 public:
  // One presented frame: the show's frame (320 x 240 at 1x, finer or wider as
  // the run computes it) and the stereo sound up to the next.
  void frame(const uint32_t* pixels, size_t pixel_count, const int16_t* sound, size_t sound_frames);
  // Sound after the last frame (the resampler's tail at the end of the run).
  void tail(const int16_t* sound, size_t sound_frames);
  // The frame lines not yet taken and the sound line.
  std::string text() const;
  // The frame lines added since the last take, for a writer that sends them
  // on as they come; text() then holds only the rest.
  std::string take_lines();
  // "sound <stereo frames> <hash>": the whole sound so far.
  std::string sound_line() const;

 private:
  uint64_t sound_hash(const int16_t* sound, size_t sound_frames);

  uint64_t frames_ = 0, sound_frames_ = 0, sound_ = DIGEST_START;
  std::string lines_;
};
