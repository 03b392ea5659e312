// Shared helpers of the content tests: committed data files and running
// external players.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string data_path(const char* name) { return std::string(SOURCE_DIR) + "/data/" + name; }

// Runs a shell command, returns its exit status and its output (stdout and
// stderr together).
inline int run_command(const std::string& command, std::string* output) {
  ProgramRun r = run_program(command);
  *output = r.out;
  return r.status;
}

inline bool program_exists(const std::string& name) { return have_program(name); }

// A fresh directory under the system's temporary directory.
inline std::filesystem::path temp_dir(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() / ("content_test_" + tag + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct WavLevels {
  bool ok = false;
  int rate = 0;
  double seconds = 0;
  int peak = 0;          // largest absolute 16-bit sample value
  size_t full_scale = 0;  // samples at +-32767 or beyond
};

// Reads a 16-bit PCM WAV file's levels.
inline WavLevels wav_levels(const std::string& path) {
  WavLevels w;
  const std::vector<uint8_t> d = read_bytes(path);
  if (d.size() < 44 || std::string(d.begin(), d.begin() + 4) != "RIFF") return w;
  size_t at = 12;
  int channels = 0, bits = 0;
  auto le32 = [&](size_t i) { return uint32_t(d[i]) | uint32_t(d[i + 1]) << 8 | uint32_t(d[i + 2]) << 16 | uint32_t(d[i + 3]) << 24; };
  while (at + 8 <= d.size()) {
    const std::string id(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 4);
    const uint32_t size = le32(at + 4);
    if (id == "fmt ") {
      channels = d[at + 10] | d[at + 11] << 8;
      w.rate = static_cast<int>(le32(at + 12));
      bits = d[at + 22] | d[at + 23] << 8;
    } else if (id == "data") {
      if (bits != 16 || channels < 1 || w.rate <= 0) return w;
      const size_t bytes = std::min<size_t>(size, d.size() - at - 8);
      for (size_t i = at + 8; i + 1 < at + 8 + bytes; i += 2) {
        const int v = static_cast<int16_t>(d[i] | d[i + 1] << 8);
        const int a = v < 0 ? -v : v;
        if (a > w.peak) w.peak = a;
        if (a >= 32767) ++w.full_scale;
      }
      w.seconds = static_cast<double>(bytes) / (2.0 * channels * w.rate);
      w.ok = true;
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}
