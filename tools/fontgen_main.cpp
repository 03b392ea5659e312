// Writes the font table source: fontgen [--font FILE.ttf] OUT.cpp
// or, with --scale N (2-4), the cells at N times the size as raw bytes for
// the show's finer render scales: fontgen --scale N OUT.raw (data/font-Nx.raw).
// Exit codes: 0 written; 1 failed; 77 cannot rasterise on this machine (built
// without FreeType, or the font is not installed) - the regeneration test
// skips on 77.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/cli.h"
#include "tools/fontgen.h"

namespace {

constexpr int EXIT_CANNOT_RASTERISE = 77;

bool write_file(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string font = FONTGEN_DEFAULT_FONT;
  std::string output;
  int scale = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--font" && i + 1 < argc) {
      font = argv[++i];
    } else if (arg == "--scale" && i + 1 < argc) {
      long n = 0;
      if (!parse_long(argv[++i], 2, 4, &n)) {
        std::fprintf(stderr, "fontgen: --scale takes 2 to 4\n");
        return 1;
      }
      scale = int(n);
    } else if (output.empty() && !arg.empty() && arg[0] != '-') {
      output = arg;
    } else {
      output.clear();
      break;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: fontgen [--font FILE.ttf] OUT.cpp\n"
                         "       fontgen [--font FILE.ttf] --scale N OUT.raw\n");
    return 1;
  }
#ifndef SHOW_HAVE_FREETYPE
  std::fprintf(stderr, "fontgen: built without FreeType; cannot rasterise\n");
  return EXIT_CANNOT_RASTERISE;
#else
  if (!std::filesystem::exists(font)) {
    std::fprintf(stderr, "fontgen: font %s not installed (Debian: fonts-dejavu-core)\n",
                 font.c_str());
    return EXIT_CANNOT_RASTERISE;
  }
  std::string error;
  if (scale > 1) {
    std::vector<uint8_t> big;
    if (!fontgen_rasterise_scaled(font, scale, &big, &error)) {
      std::fprintf(stderr, "fontgen: %s\n", error.c_str());
      return 1;
    }
    if (!write_file(output, std::string(big.begin(), big.end()))) {
      std::fprintf(stderr, "fontgen: cannot write %s\n", output.c_str());
      return 1;
    }
    return 0;
  }
  static FontCells cells;
  if (!fontgen_rasterise(font, &cells, &error)) {
    std::fprintf(stderr, "fontgen: %s\n", error.c_str());
    return 1;
  }
  const std::string name = std::filesystem::path(font).filename().string();
  if (!write_file(output, fontgen_table_source(cells, name))) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
#endif
}
