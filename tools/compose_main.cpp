// Writes the show's music module: compose [OUT.xm] (default data/minds.xm
// under the working directory) and prints what it holds and when each part
// ends.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/compose.h"
#include "tools/timeline.h"

// Each argument that is not --help or -h replaces the output path, so with several the last one
// wins.
int main(int argc, char** argv) {
  std::string out = "data/minds.xm";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: compose [OUT.xm]\n");
      return 0;
    }
    out = arg;
  }
  const std::vector<uint8_t> bytes = compose_minds_xm();
  {
    // The module goes to OUT.xm.part first and is renamed onto OUT.xm only after a complete write,
    // so a failed write leaves any earlier OUT.xm in place.
    std::ofstream f(out + ".part", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The check follows the write, so it catches a file that failed to open as well as a short
    // write.
    if (!f) {
      std::fprintf(stderr, "compose: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(out + ".part", out, ec);
  if (ec) {
    std::fprintf(stderr, "compose: cannot write %s\n", out.c_str());
    return 1;
  }
  XmReadback m;
  XmWalk walk;
  std::string error;
  // The read-back parses the bytes in memory, not the written file, and xm_walk runs only if
  // xm_read succeeds; both report through one error string.
  if (!xm_read(bytes, &m, &error) || !xm_walk(m, &walk, &error)) {
    std::fprintf(stderr, "compose: the module does not read back: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes, %d channels, %d orders, %d patterns, %d instruments, "
              "%u bytes of samples (largest %u), %.1f s before it loops\n",
              out.c_str(), bytes.size(), m.channels, m.song_length, m.patterns, m.instruments,
              m.sample_bytes, m.largest_sample, walk.loop_seconds);
  for (const timeline::Part& p : timeline::PARTS) {
    const int e = timeline::part_end_event(p.number);
    // Parts whose end event lies beyond the syncs the walk collected are skipped, not printed.
    if (e < static_cast<int>(walk.syncs.size()))
      std::printf("  part %2d ends on %3u at %7.2f s (target %7.2f s)\n", p.number,
                  walk.syncs[static_cast<size_t>(e)].value, walk.syncs[static_cast<size_t>(e)].seconds,
                  timeline::units_seconds(p.target_end_units));
  }
  return 0;
}
