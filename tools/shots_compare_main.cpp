// shots_compare LOG DIR [--min-psnr DB]: the DOS program's real-time shots
// (KESTRIN /LOG LOG /SHOTS: DIR/SHOTnn.PPM, the first frame of part nn, and
// its drawing time in the log) against the native show's frames at the same
// sync: the show runs headless here, and each shot is compared with the
// first frame of the same part. Prints, per part, both drawing times, the
// PSNR and whether the pictures are identical; exit status 1 if a part has
// no native frame or a shot is below --min-psnr (default 0: the figures
// alone; a real-time frame comes as late as its machine allows, so its
// picture may have moved on), 2 on a usage or file error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/cli.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "host/pc/vbe.h"
#include "host/video.h"
#include "tools/headless_show.h"

namespace {

constexpr unsigned MAX_PART = 16;

struct Shot {
  bool wanted = false;
  double time = 0;                 // the DOS frame's drawing time (units)
  std::vector<uint8_t> rgb;        // the DOS frame
  double native_time = -1;         // the native first frame's drawing time
  std::vector<uint32_t> native;    // and its pixels
};
Shot shots[MAX_PART + 1];
unsigned last_wanted = 0;
double min_psnr = 0.0;
std::string dir;

bool read_ppm(const std::string& path, std::vector<uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (!in || magic != "P6" || w != 320 || h != 240 || max != 255) return false;
  rgb->resize(size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), std::streamsize(rgb->size()));
  return bool(in);
}

bool read_log(const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, f, t;
    unsigned part = 0;
    unsigned long frame = 0;
    double time = 0;
    words >> kind >> part >> f >> frame >> t >> time;
    if (kind != "part" || part == 0 || part > MAX_PART) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/SHOT%02u.PPM", part);
    Shot& s = shots[part];
    if (!read_ppm(dir + name, &s.rgb)) continue;
    s.wanted = true;
    s.time = time;
    if (part > last_wanted) last_wanted = part;
  }
  return true;
}

double psnr(const Shot& s, bool* identical) {
  double sum = 0;
  *identical = true;
  for (size_t i = 0; i < s.native.size(); ++i) {
    const uint32_t c = s.native[i];
    const int native[3] = {int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255)};
    for (int k = 0; k < 3; ++k) {
      const int d = native[k] - int(s.rgb[i * 3 + size_t(k)]);
      if (d != 0) *identical = false;
      sum += double(d * d);
    }
  }
  const double mse = sum / double(s.native.size() * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && !std::strcmp(argv[3], "--min-psnr"))) {
    std::fprintf(stderr, "usage: shots_compare LOG DIR [--min-psnr DB]\n");
    return 2;
  }
  dir = argv[2];
  if (argc == 5 && !parse_double(argv[4], 0, 1000, &min_psnr)) {
    std::fprintf(stderr, "shots_compare: --min-psnr needs a figure in dB from 0 up\n");
    return 2;
  }
  if (!read_log(argv[1])) {
    std::fprintf(stderr, "shots_compare: cannot read %s\n", argv[1]);
    return 2;
  }
  if (last_wanted == 0) {
    std::printf("FAIL: no shot named in %s found in %s\n", argv[1], argv[2]);
    return 1;
  }

  std::string why;
  if (!headless_show_open(run_options().fps, 1, &why)) {
    std::fprintf(stderr, "shots_compare: %s\n", why.c_str());
    return 2;
  }
  host_on_present([](uint64_t) {
    const unsigned part = demo_script_state().part;
    if (part > last_wanted) {
      keyboard_push(SCAN_ESCAPE);
      return;
    }
    Shot& s = shots[part];
    if (!s.wanted || s.native_time >= 0) return;
    // The frame just shown was drawn at the clock's last release.
    s.native_time = scene_time;
    video_current_frame(s.native);
  });
  host_on_exit([] {
    int failures = 0;
    std::printf("part  DOS time  native time  PSNR (dB)\n");
    for (unsigned p = 1; p <= last_wanted; ++p) {
      const Shot& s = shots[p];
      if (!s.wanted) continue;
      if (s.native.size() != 320u * 240u) {
        std::printf("%4u  %8.2f  no native frame of this part\n", p, s.time);
        ++failures;
        continue;
      }
      bool identical = false;
      const double db = psnr(s, &identical);
      std::printf("%4u  %8.2f  %11.2f  %9.1f%s\n", p, s.time, s.native_time, db, identical ? "  identical" : "");
      if (db < min_psnr) ++failures;
    }
    std::printf("%s\n", failures == 0 ? "PASS" : "FAIL");
    host_set_exit_status(failures == 0 ? 0 : 1);
  });
  demo_main();
}
