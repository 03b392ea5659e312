// scenegen: writes the show's 3D scene, "1.3ds".
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/pc/machine.h"
#include "scene/math3d.h"
#include "tools/scene_gen.h"

int main(int argc, char** argv) {
  // With exactly one argument that is a help flag, usage goes to standard output with exit status
  // 0; any other argument count prints usage on standard error and exits with 2.
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "usage: scenegen FILE\n"
                 "Writes the show's 3D scene (data/1.3ds) to FILE.\n");
    return argc == 2 ? 0 : 2;
  }
  // A failure of either setup call is reported as lack of memory and exits with 1.
  if (!machine_init() || !math_tables_init()) {
    std::fprintf(stderr, "scenegen: out of memory\n");
    return 1;
  }
  const std::vector<uint8_t> bytes = scene_gen::show_scene_3ds();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  // Checked after close, so a failure while flushing the buffered bytes is caught as well as a
  // failed open or write.
  if (!out) {
    std::fprintf(stderr, "scenegen: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %s (%zu bytes)\n", argv[1], bytes.size());
  return 0;
}
