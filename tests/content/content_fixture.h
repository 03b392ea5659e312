// Shared helpers of the content tests: committed data files and running
// external players.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "tools/sound_measure.h"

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
  size_t full_scale = 0;  // samples at +-32767 or beyond (a mono file's count twice)
};

// Reads a 16-bit PCM WAV file's levels.
inline WavLevels wav_levels(const std::string& path) {
  WavLevels w;
  StereoWav wav;
  std::string why;
  if (!sound_read_wav(path, &wav, &why)) return w;
  w.rate = wav.rate;
  w.seconds = wav.seconds();
  for (const std::vector<float>* channel : {&wav.left, &wav.right})
    for (float v : *channel) {
      const int a = std::abs(static_cast<int>(std::lrint(v * 32768.0f)));
      if (a > w.peak) w.peak = a;
      if (a >= 32767) ++w.full_scale;
    }
  w.ok = true;
  return w;
}
