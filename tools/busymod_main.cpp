// busymod: writes the mixer benchmark's busy module (tools/xm_testmod.h) to
// a file, for timing players on the same music:
//   busymod CHANNELS SECONDS OUT.xm
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/xm_testmod.h"

int main(int argc, char** argv) {
  const int channels = argc == 4 ? std::atoi(argv[1]) : 0, seconds = argc == 4 ? std::atoi(argv[2]) : 0;
  if (channels < 1 || channels > 32 || seconds < 1 || seconds > 3600) {
    std::fprintf(stderr, "usage: busymod CHANNELS(1-32) SECONDS(1-3600) OUT.xm\n");
    return 2;
  }
  if (!testmod::write_file(testmod::busy_module(channels, seconds), argv[3])) {
    std::fprintf(stderr, "busymod: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
