// Writes the mask record: paint_mask [OUT.raw] [--scale N] [--png PREVIEW.png]
// (default data/logo2.raw). The preview shows the mask as the show's mask
// passes use it: over a grey ramp, layer 1, layer 2, layer 4 and all
// together, one below the other.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/cli.h"
#include "host/export/png.h"
#include "tools/paint_mask.h"

int main(int argc, char** argv) {
  std::string out, png;
  int scale = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--png" && i + 1 < argc) png = argv[++i];
    else if (arg == "--scale" && i + 1 < argc) {
      // The show's finer render scales: the same picture at N times the size.
      long n = 0;
      if (!parse_long(argv[++i], 1, 4, &n)) {
        std::fprintf(stderr, "paint_mask: --scale takes 1 to 4\n");
        return 2;
      }
      scale = int(n);
    }
    else if (arg == "--help" || arg == "-h") {
      std::printf("usage: paint_mask [OUT.raw] [--scale N] [--png PREVIEW.png]\n"
                  "(default OUT: data/logo2.raw, or data/logo2-Nx.raw at --scale N > 1)\n");
      return 0;
    } else out = arg;
  }
  if (out.empty()) out = scale == 1 ? "data/logo2.raw" : "data/logo2-" + std::to_string(scale) + "x.raw";
  const std::vector<uint8_t> mask = paint_mask_raw(scale);
  {
    std::ofstream f(out + ".part", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(mask.data()), static_cast<std::streamsize>(mask.size()));
    if (!f) {
      std::fprintf(stderr, "paint_mask: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(out + ".part", out, ec);
  if (ec) {
    std::fprintf(stderr, "paint_mask: cannot write %s\n", out.c_str());
    return 1;
  }
  if (!png.empty()) {
    const int MW = MASK_WIDTH * scale, MH = MASK_HEIGHT * scale;
    const int tests[4] = {1, 2, 4, 0xFF};
    std::vector<uint32_t> px(static_cast<size_t>(MW * MH * 4));
    for (int t = 0; t < 4; ++t)
      for (int y = 0; y < MH; ++y)
        for (int x = 0; x < MW; ++x) {
          // a stand-in for the plasma: a warm diagonal ramp
          const uint32_t g = static_cast<uint32_t>((x + y) * 255 / (MW + MH));
          uint32_t p = (160 + g / 3) << 16 | (60 + g / 2) << 8 | g;
          if (mask[static_cast<size_t>(y * MW + x)] & tests[t]) p ^= 0xFF;
          px[static_cast<size_t>((t * MH + y) * MW + x)] = p;
        }
    std::string error;
    if (!png_write(png, px.data(), MW, 4 * MH, MW, &error)) {
      std::fprintf(stderr, "paint_mask: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("%s: %zu bytes\n", out.c_str(), mask.size());
  return 0;
}
