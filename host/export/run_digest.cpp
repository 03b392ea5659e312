#include "host/export/run_digest.h"

#include <cinttypes>
#include <cstdio>

uint64_t digest_words(const uint32_t* words, size_t count, uint64_t h) {
  for (size_t i = 0; i < count; ++i) {
    h ^= words[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

uint64_t RunDigest::sound_hash(const int16_t* sound, size_t sound_frames) {
  // A stereo frame is one word: left in the low half, right in the high half.
  uint64_t h = DIGEST_START;
  for (size_t i = 0; i < sound_frames; ++i) {
    uint32_t w = uint32_t(uint16_t(sound[2 * i])) | uint32_t(uint16_t(sound[2 * i + 1])) << 16;
    h = digest_words(&w, 1, h);
    sound_ = digest_words(&w, 1, sound_);
  }
  sound_frames_ += sound_frames;
  return h;
}

void RunDigest::frame(const uint32_t* pixels, size_t pixel_count, const int16_t* sound,
                      size_t sound_frames) {
  uint64_t picture = digest_words(pixels, pixel_count);
  uint64_t chunk = sound_hash(sound, sound_frames);
  char line[96];
  std::snprintf(line, sizeof line, "%" PRIu64 " %016" PRIx64 " %zu %016" PRIx64 "\n", ++frames_, picture,
                sound_frames, chunk);
  lines_ += line;
}

void RunDigest::tail(const int16_t* sound, size_t sound_frames) { sound_hash(sound, sound_frames); }

std::string RunDigest::sound_line() const {
  char line[64];
  std::snprintf(line, sizeof line, "sound %" PRIu64 " %016" PRIx64 "\n", sound_frames_, sound_);
  return line;
}

std::string RunDigest::text() const { return lines_ + sound_line(); }

std::string RunDigest::take_lines() {
  std::string taken;
  taken.swap(lines_);
  return taken;
}
