/*
 * Writes 16-bit PCM WAV through an OutputFile. open writes a first header (zero frames for a file,
 * the largest length for a stream), write appends little-endian samples and counts frames, and
 * finish, for a file, rewrites the header with that count before committing; calls go open, write,
 * then finish.
 */
#include "host/export/recorder_wav.h"

#include <cstring>
#include <vector>

namespace {
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}
// Sizes are 32-bit; a longer stream keeps the largest whole-frame size.
constexpr uint64_t MAX_DATA = 0xFFFFFFFFull - 36 - 3;
}  // namespace

void wav_header(uint8_t out[44], uint32_t rate, uint64_t frames, uint32_t channels) {
  const uint32_t frame_bytes = 2 * channels;
  uint64_t data = frames * frame_bytes;
  // Clamps to whole frames within 32 bits: stereo clamps to 4294967256 data bytes, so the RIFF
  // size 36 + data is 4294967292.
  if (data > MAX_DATA) data = MAX_DATA / frame_bytes * frame_bytes;
  std::memcpy(out, "RIFF", 4);
  put32(out + 4, static_cast<uint32_t>(36 + data));
  std::memcpy(out + 8, "WAVEfmt ", 8);
  put32(out + 16, 16);
  put16(out + 20, 1);  // PCM
  put16(out + 22, channels);
  put32(out + 24, rate);
  put32(out + 28, rate * frame_bytes);
  put16(out + 32, frame_bytes);
  put16(out + 34, 16);
  std::memcpy(out + 36, "data", 4);
  put32(out + 40, static_cast<uint32_t>(data));
}

bool WavWriter::open(const std::string& path, uint32_t rate, std::string* why, uint32_t channels) {
  rate_ = rate;
  // Any count but 1 becomes stereo.
  channels_ = channels == 1 ? 1 : 2;
  frames_ = 0;
  if (!file_.open(path, why)) return false;
  uint8_t header[44];
  // A stream cannot be rewritten later, so its header claims the largest length now.
  wav_header(header, rate_, file_.streaming() ? WAV_UNKNOWN_LENGTH : 0, channels_);
  if (!file_.write(header, sizeof header, why)) {
    file_.abort();
    return false;
  }
  return true;
}

bool WavWriter::write(const int16_t* frames, size_t count, std::string* why) {
  if (!file_.is_open()) return false;
  // Little-endian samples whatever the host's order.
  std::vector<uint8_t> bytes(count * 2 * channels_);
  // The uint16_t cast keeps a negative sample's two's-complement bits.
  for (size_t i = 0; i < count * channels_; ++i) put16(&bytes[2 * i], static_cast<uint16_t>(frames[i]));
  if (!file_.write(bytes.data(), bytes.size(), why)) return false;
  frames_ += count;
  return true;
}

bool WavWriter::finish(std::string* why) {
  if (!file_.is_open()) return false;
  // Only a regular file can be patched; a stream keeps its first header.
  if (!file_.streaming()) {
    uint8_t header[44];
    wav_header(header, rate_, frames_, channels_);
    if (!file_.patch(0, header, sizeof header, why)) {
      file_.abort();
      return false;
    }
  }
  return file_.commit(why);
}
