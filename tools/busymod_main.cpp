// busymod: writes the mixer benchmark's busy module (tools/xm_testmod.h) to
// a file, for timing players on the same music:
//   busymod CHANNELS SECONDS OUT.xm
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/cli.h"
#include "tools/xm_testmod.h"

int main(int argc, char** argv) {
  long channels = 0, seconds = 0;
  if (argc != 4 || !parse_long(argv[1], 1, 32, &channels) || !parse_long(argv[2], 1, 3600, &seconds)) {
    std::fprintf(stderr, "usage: busymod CHANNELS(1-32) SECONDS(1-3600) OUT.xm\n");
    return 2;
  }
  if (!testmod::write_file(testmod::busy_module(int(channels), int(seconds)), argv[3])) {
    std::fprintf(stderr, "busymod: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
