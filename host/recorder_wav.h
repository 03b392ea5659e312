// Streaming writer of 16-bit stereo PCM WAV files. The file is written under
// a temporary name beside the target and renamed when it is complete, so an
// interrupted or failed export leaves nothing under the requested name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { abort(); }

  // Starts `path` (written as path + ".part" until finish). False with a
  // message in *why.
  bool open(const std::string& path, uint32_t rate, std::string* why);
  bool is_open() const { return file_ != nullptr; }
  // Appends interleaved stereo frames.
  bool write(const int16_t* frames, size_t count, std::string* why);
  // Completes the header and renames the file into place.
  bool finish(std::string* why);
  // Removes the temporary file (nothing if finished or never opened).
  void abort();
  const std::string& temporary_path() const { return temp_; }
  uint64_t frames_written() const { return frames_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_, temp_;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
};

// The 44-byte header of a 16-bit stereo PCM WAV file holding `frames` frames.
void wav_header(uint8_t out[44], uint32_t rate, uint64_t frames);
