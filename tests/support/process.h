// Running the project's programs from tests: a child process, its output and
// exit status, whole files and played sound read back.
#pragma once
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "driver/little_endian.h"

struct ProgramRun {
  int status;       // exit status, -1 if it did not exit normally
  std::string out;  // standard output (and standard error unless discarded)
};

// Runs `command` through the shell. Standard error goes with the output, or
// is discarded when `keep_stderr` is false.
inline ProgramRun run_program(const std::string& command, bool keep_stderr = true) {
  ProgramRun r{-1, ""};
  FILE* p = popen((command + (keep_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool have_program(const std::string& name) {
  return run_program("command -v " + name + " >/dev/null").status == 0;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Timing checks mean nothing under a sanitizer's slowdown.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
constexpr bool SANITIZED = false;
#endif

// Stereo 16-bit frames (one word each) of raw sound bytes from `at` on, the
// leading silence dropped: a device starts playing before the music does.
// The little-endian 32-bit field at `at` of a file's bytes (a WAV header's).
inline uint32_t le32_at(const std::string& bytes, size_t at) {
  return le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

inline std::vector<uint32_t> sound_after_silence(const std::string& bytes, size_t at) {
  std::vector<uint32_t> frames((bytes.size() - std::min(at, bytes.size())) / 4);
  if (!frames.empty()) std::memcpy(frames.data(), bytes.data() + at, frames.size() * 4);
  size_t lead = 0;
  while (lead < frames.size() && frames[lead] == 0) ++lead;
  frames.erase(frames.begin(), frames.begin() + long(lead));
  return frames;
}

// The longest run of silent frames in `played`, as [first, end): a pause.
inline std::pair<size_t, size_t> longest_silence(const std::vector<uint32_t>& played) {
  size_t best = 0, best_end = 0;
  for (size_t k = 0; k < played.size();) {
    size_t end = k;
    while (end < played.size() && played[end] == 0) ++end;
    if (end - k > best_end - best) best = k, best_end = end;
    k = end + 1;
  }
  return {best, best_end};
}

// Whether `played` goes on after its pause [best, best_end) as `made` goes on
// from `best`. The run of silence may have swallowed frames of the music that
// are silent themselves (a wave crossing zero on both channels) at either end.
inline bool goes_on_after_pause(const std::vector<uint32_t>& played, const std::vector<uint32_t>& made, size_t best,
                                size_t best_end) {
  const size_t after = played.size() - best_end;
  for (size_t skip = 0; best + skip < made.size() && (skip == 0 || made[best + skip - 1] == 0); ++skip)
    if (best + skip + after <= made.size() &&
        std::equal(played.begin() + long(best_end), played.end(), made.begin() + long(best + skip)))
      return true;
  return false;
}
