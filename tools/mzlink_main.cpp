// mzlink STARTUP.bin PROGRAM.bin OUT.EXE [--overlay FILE] [--stack BYTES]:
// writes the DOS executable (see tools/mzlink.h) and prints its layout.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/mzlink.h"

namespace {
// Replaces out's contents with every byte of the file and returns false only when the file cannot
// be opened, so an empty file gives an empty vector and true.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string overlay;
  MzInput in;
  // Options may sit anywhere among the positional arguments. An option given last without its
  // value is pushed as a file, so the count check below rejects it. strtoul with base 0 takes hex
  // and octal as well, e.g. "--stack 0xD800" gives 55296.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: mzlink STARTUP.bin PROGRAM.bin OUT.EXE [--overlay FILE] [--stack BYTES]\n"
                  "Joins the 16-bit start-up part and the flat 32-bit program into an MZ executable.\n");
      return 0;
    }
    if (arg == "--overlay" && i + 1 < argc) overlay = argv[++i];
    else if (arg == "--stack" && i + 1 < argc) in.stack_bytes = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    else files.push_back(arg);
  }
  // Status 2 marks a usage error, apart from status 1 for a read, link or write failure.
  if (files.size() != 3) {
    std::fprintf(stderr, "mzlink: expected STARTUP.bin PROGRAM.bin OUT.EXE (see --help)\n");
    return 2;
  }
  if (!read_file(files[0], &in.startup)) return std::fprintf(stderr, "mzlink: cannot read %s\n", files[0].c_str()), 1;
  if (!read_file(files[1], &in.program)) return std::fprintf(stderr, "mzlink: cannot read %s\n", files[1].c_str()), 1;
  // Without --overlay, in.overlay stays empty.
  if (!overlay.empty() && !read_file(overlay, &in.overlay))
    return std::fprintf(stderr, "mzlink: cannot read %s\n", overlay.c_str()), 1;
  std::vector<uint8_t> exe;
  MzLayout l;
  std::string error;
  // On false, error holds mz_link's one-line reason.
  if (!mz_link(in, &exe, &l, &error)) {
    std::fprintf(stderr, "mzlink: %s\n", error.c_str());
    return 1;
  }
  // The stream's state after write covers both a failed open and a failed write.
  std::ofstream f(files[2], std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
  if (!f) return std::fprintf(stderr, "mzlink: cannot write %s\n", files[2].c_str()), 1;
  // Both segments are paragraph numbers relative to the load module, printed in hex.
  std::printf("%s: load module %u bytes, memory %u bytes (program at +%04Xh, stack at +%04Xh), %zu fix-ups\n",
              files[2].c_str(), l.load_module_bytes, l.memory_bytes, l.program_segment, l.stack_segment,
              l.relocations.size());
  return 0;
}
