// xmplay's command line: what the user asks for, checked as a whole before
// anything loads (conflicting options are usage errors, status 2).
#pragma once
#include <cmath>
#include <string>

namespace xmplay {

struct Request {
  std::string path, wav_path;
  bool trace = false, sync = false, info = false, loop = false, high = false;
  double amp_db = NAN;  // NAN: by channel count
  long volume = 100;
};

// -1 to go on, else the exit status (after --help, --version or a usage error,
// which it has printed).
int parse_request(int argc, char** argv, Request& q);

}  // namespace xmplay
