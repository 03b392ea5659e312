// Writes the logo record: paint_logo [OUT.raw] [--scale N] [--png PREVIEW.png]
// (default data/kestrina.raw). The preview shows the logo as the show puts
// it on screen, enlarged twice.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/cli.h"
#include "host/export/png.h"
#include "tools/paint_logo.h"

int main(int argc, char** argv) {
  std::string out, png;
  int scale = 1;
  // Arguments are read left to right, so a later OUT or --png replaces an earlier one; a trailing
  // --png or --scale with no value after it falls through and becomes OUT.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--png" && i + 1 < argc) png = argv[++i];
    else if (arg == "--scale" && i + 1 < argc) {
      // The show's finer render scales: the same picture at N times the size.
      long n = 0;
      if (!parse_long(argv[++i], 1, 4, &n)) {
        std::fprintf(stderr, "paint_logo: --scale takes 1 to 4\n");
        return 2;
      }
      scale = int(n);
    }
    else if (arg == "--help" || arg == "-h") {
      std::printf("usage: paint_logo [OUT.raw] [--scale N] [--png PREVIEW.png]\n"
                  "(default OUT: data/kestrina.raw, or data/kestrina-Nx.raw at --scale N > 1)\n");
      return 0;
    } else out = arg;
  }
  // With no OUT given, the name follows the scale: --scale 3 gives data/kestrina-3x.raw.
  if (out.empty()) out = scale == 1 ? "data/kestrina.raw" : "data/kestrina-" + std::to_string(scale) + "x.raw";
  const std::vector<uint8_t> raw = paint_logo_raw(scale);
  {
    // The bytes go to OUT.part first and are renamed over OUT only after the write succeeds, so a
    // failed write leaves any earlier OUT as it was.
    std::ofstream f(out + ".part", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    if (!f) {
      std::fprintf(stderr, "paint_logo: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(out + ".part", out, ec);
  if (ec) {
    std::fprintf(stderr, "paint_logo: cannot write %s\n", out.c_str());
    return 1;
  }
  if (!png.empty()) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    // Decoding with as_driver set reads the palette in the driver's order, so the preview shows
    // the colours the show puts on screen.
    hsi_raw_decode(raw, true, &px, &w, &h);
    // Each logo pixel becomes a 2x2 block: output (x, y) takes source pixel (x/2, y/2), so 320 x
    // 75 previews at 640 x 150.
    std::vector<uint32_t> big(static_cast<size_t>(4 * w * h));
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x) big[static_cast<size_t>(y * 2 * w + x)] = px[static_cast<size_t>((y / 2) * w + x / 2)];
    std::string error;
    if (!png_write(png, big.data(), 2 * w, 2 * h, 2 * w, &error)) {
      std::fprintf(stderr, "paint_logo: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("%s: %zu bytes\n", out.c_str(), raw.size());
  return 0;
}
