// direction_report: how well the 3D parts frame and light their subjects.
// The scene's figures come from the scene file drawn by the show's renderer
// on a green background; the blob's from frames the show dumped at 60 fps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/scenerender.h"
#include "host/export/png.h"
#include "tools/timeline.h"

namespace {

const char USAGE[] =
    "usage: direction_report [SCENE.3ds] [--blob-frames DIR]\n"
    "       direction_report --frames-of-part N FPS\n"
    "Prints the 3D parts' measures:\n"
    "  floor: share of the sculptures' pixels that are near-black (R+G+B < 45),\n"
    "         Camera03 at frames 4270..6150 step 100\n"
    "  tunnel: the fighter's share of the frame, Camera02 at frames 1800..4150\n"
    "         step 120: median, largest, smallest\n"
    "  sphere: the blob's share of the frame (grey and lit: max-min < 14,\n"
    "         max > 60) in DIR's PNG frames of the sphere part at 60 fps:\n"
    "         median, 90th percentile. Make them with\n"
    "         demo --headless --part 11 --fps 60 --frames $(direction_report\n"
    "         --frames-of-part 11 60) --dump-frames DIR\n"
    "The second form prints how many frames part N lasts at FPS.\n"
    "SCENE defaults to data/1.3ds.\n";

constexpr uint32_t GREEN = 0x00FF00;

struct Shares {
  std::vector<double> values;
  double quantile(double q) const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    const size_t i = size_t(q * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
  }
};

bool render(const std::string& scene, const char* camera, int frame, std::vector<uint32_t>* px) {
  SceneRenderOptions o;
  o.path = scene;
  o.camera = camera;
  o.frame = frame;
  o.background = GREEN;
  std::string error;
  if (!scene_render(o, px, &error)) {
    std::fprintf(stderr, "direction_report: %s\n", error.c_str());
    return false;
  }
  return true;
}

int part_frames(int part, int fps) {
  const double units = timeline::part_end_units(part) - timeline::part_start_units(part);
  return int(units / timeline::FRAME_UNITS_PER_SECOND * fps + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  std::string scene = "data/1.3ds", blob_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a == "--frames-of-part" && i + 2 < argc) {
      const int part = std::atoi(argv[i + 1]), fps = std::atoi(argv[i + 2]);
      if (part < 1 || part > timeline::PART_COUNT || fps < 1) {
        std::fprintf(stderr, "direction_report: --frames-of-part needs a part 1-%d and FPS >= 1\n",
                     timeline::PART_COUNT);
        return 2;
      }
      std::printf("%d\n", part_frames(part, fps));
      return 0;
    } else if (a == "--blob-frames" && i + 1 < argc) {
      blob_dir = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      scene = a;
    } else {
      std::fprintf(stderr, "direction_report: unexpected argument %s\n%s", a.c_str(), USAGE);
      return 2;
    }
  }

  std::vector<uint32_t> px;
  // Floor: near-black share of all sculpture pixels over the samples.
  double dark = 0, lit = 0, frame_sum = 0;
  int frames = 0;
  double worst = 0;
  int worst_frame = 0;
  for (int f = 4270; f <= 6150; f += 100) {
    if (!render(scene, "Camera03", f, &px)) return 1;
    double d = 0, n = 0;
    for (uint32_t c : px) {
      if (c == GREEN) continue;
      ++n;
      d += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 45 ? 1 : 0;
    }
    dark += d;
    lit += n;
    if (n > 0) {
      frame_sum += d / n;
      ++frames;
      if (d / n > worst) worst = d / n, worst_frame = f;
    }
  }
  std::printf("floor   near-black share of sculpture pixels  %5.1f %%  (mean of frames %.1f %%, worst %.1f %% at frame %d)\n",
              lit > 0 ? 100.0 * dark / lit : 0.0, frames ? 100 * frame_sum / frames : 0.0,
              100 * worst, worst_frame);

  // Tunnel: the fighter's share of the frame.
  Shares fighter;
  for (int f = 1800; f <= 4150; f += 120) {
    if (!render(scene, "Camera02", f, &px)) return 1;
    double n = 0;
    for (uint32_t c : px) n += c != GREEN ? 1 : 0;
    fighter.values.push_back(100.0 * double(n) / double(px.size()));
  }
  std::printf("tunnel  fighter share of the frame            median %5.1f %%  largest %5.1f %%  smallest %5.1f %%\n",
              fighter.quantile(0.5), fighter.quantile(1.0), fighter.quantile(0.0));
  std::printf("        by frame:");
  for (size_t i = 0; i < fighter.values.size(); ++i) std::printf(" %d:%.1f", 1800 + 120 * int(i), fighter.values[i]);
  std::printf("\n");

  if (blob_dir.empty()) return 0;
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(blob_dir, ec))
    if (e.path().extension() == ".png") files.push_back(e.path().string());
  if (ec || files.empty()) {
    std::fprintf(stderr, "direction_report: no PNG frames in %s\n", blob_dir.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  const size_t want = size_t(part_frames(11, 60));
  if (files.size() > want) files.resize(want);
  Shares blob;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    int w = 0, h = 0;
    if (!png_decode(bytes, &px, &w, &h)) {
      std::fprintf(stderr, "direction_report: cannot read %s\n", path.c_str());
      return 1;
    }
    double n = 0;
    for (uint32_t c : px) {
      const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
      n += hi - lo < 14 && hi > 60 ? 1 : 0;
    }
    blob.values.push_back(100.0 * double(n) / double(px.size()));
  }
  std::printf("sphere  blob share of the frame (%zu frames)    median %5.1f %%  90th percentile %5.1f %%\n",
              blob.values.size(), blob.quantile(0.5), blob.quantile(0.9));
  if (blob.values.size() < want)
    std::printf("        (only %zu of the part's %zu frames given)\n", blob.values.size(), want);
  return 0;
}
