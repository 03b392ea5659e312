#include "host/export/run_digest.h"

#include <charconv>

// Lines are put together with to_chars rather than printf, so that the DOS
// program's deterministic mode needs no formatted output from its C library.
namespace {
void append_decimal(std::string& s, uint64_t v) {
  char digits[24];
  s.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}
void append_hex16(std::string& s, uint64_t v) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
  s.append(size_t(16 - (end - digits)), '0');
  s.append(digits, end);
}
}  // namespace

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
  append_decimal(lines_, ++frames_);
  lines_ += ' ';
  append_hex16(lines_, picture);
  lines_ += ' ';
  append_decimal(lines_, sound_frames);
  lines_ += ' ';
  append_hex16(lines_, chunk);
  lines_ += '\n';
}

void RunDigest::tail(const int16_t* sound, size_t sound_frames) { sound_hash(sound, sound_frames); }

std::string RunDigest::sound_line() const {
  std::string s = "sound ";
  append_decimal(s, sound_frames_);
  s += ' ';
  append_hex16(s, sound_);
  s += '\n';
  return s;
}

std::string RunDigest::text() const { return lines_ + sound_line(); }

std::string RunDigest::take_lines() {
  std::string taken;
  taken.swap(lines_);
  return taken;
}
