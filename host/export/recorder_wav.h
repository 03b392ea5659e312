// Streaming writer of 16-bit PCM WAV files, stereo (or mono). A regular file is written
// under a temporary name beside the target and renamed when it is complete,
// so an interrupted or failed export leaves nothing under the requested name;
// a FIFO, a character device or "-" is written as a stream (host/export/output_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "host/export/output_file.h"

class WavWriter {
 public:
  // Starts `path` with `channels` 2 (stereo) or 1. False with a message in *why.
  bool open(const std::string& path, uint32_t rate, std::string* why, uint32_t channels = 2);
  bool is_open() const { return file_.is_open(); }
  bool streaming() const { return file_.streaming(); }
  // Appends frames (interleaved when stereo).
  bool write(const int16_t* frames, size_t count, std::string* why);
  // Completes the header and puts the file into place.
  bool finish(std::string* why);
  // Removes the temporary file (nothing if finished, streamed or never opened).
  void abort() { file_.abort(); }
  const std::string& temporary_path() const { return file_.temporary_path(); }
  uint64_t frames_written() const { return frames_; }
  // The file or stream written (what a stream's reader got, for a message).
  const OutputFile& file() const { return file_; }

 private:
  OutputFile file_;
  uint32_t rate_ = 0, channels_ = 2;
  uint64_t frames_ = 0;
};

// The 44-byte header of a 16-bit PCM WAV file of `channels` (1 or 2) holding `frames` frames.
// A stream's header, written before its length is known, says the largest
// length the format holds; readers stop at the stream's end.
void wav_header(uint8_t out[44], uint32_t rate, uint64_t frames, uint32_t channels = 2);
constexpr uint64_t WAV_UNKNOWN_LENGTH = UINT64_MAX / 8;
