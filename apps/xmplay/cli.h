// xmplay's command line: what the user asks for, checked as a whole before
// anything loads (options that contradict each other are usage errors,
// status 2). Several files are a playlist.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/hq_mixer.h"

namespace xmplay {

struct Request {
  std::vector<std::string> paths;  // in the order given; "-" at most once
  std::string wav_path;
  bool trace = false, sync = false, info = false, loop = false, high = false;
  bool shuffle = false, seeded = false;
  uint64_t seed = 0;    // with --seed
  double amp_db = NAN;  // NAN: by channel count (0 dB with --hq)
  long volume = 100;
  double start = 0;     // seconds into each song
  double end = NAN;     // NAN: the song's own end
  HqSettings hq;        // --hq's output
  bool mono = false;    // --hq: one channel
  bool plays_live() const { return !info && !trace && wav_path.empty(); }
};

// -1 to go on, else the exit status (after --help, --version or a usage
// error, which it has printed).
int parse_request(int argc, char** argv, Request& q);

// --hq's output options (--rate, --mono, --stereo-separation,
// --interpolation) for an option table; they fill *settings and *mono.
std::vector<CliOption> hq_output_options(HqSettings* settings, bool* mono);

}  // namespace xmplay
