// partshots N DIR [FRAME]: runs the show headless at render scale N (60
// frames a second) and writes, for every part, its FRAME-th frame (default
// 90; a shorter part's last) to DIR/partPP.png. The same FRAME at two scales
// is the same moment of the show.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/ds32.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/gf1_card.h"
#include "host/keyboard.h"
#include "host/machine.h"
#include "host/png.h"
#include "host/runtime.h"
#include "host/vbe.h"
#include "host/video.h"

namespace {

std::string dir;
long wanted = 90;
uint32_t part = 0;      // part of the frames counted
long in_part = 0;       // frames of it seen
bool written = false;   // its frame is out
std::vector<uint32_t> last;
int failures = 0;

void write_part() {
  if (part == 0 || part > 15 || written || last.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "/part%02u.png", part);
  std::string error;
  if (!png_write(dir + name, last.data(), video_frame_width(), video_frame_height(), video_frame_width(),
                 &error)) {
    std::fprintf(stderr, "partshots: %s\n", error.c_str());
    ++failures;
  }
  written = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: partshots N DIR [FRAME]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  if (n < 1 || n > 4) {
    std::fprintf(stderr, "partshots: render scale 1-4\n");
    return 2;
  }
  dir = argv[2];
  if (argc == 4) wanted = std::atol(argv[3]);
  if (wanted < 1) {
    std::fprintf(stderr, "partshots: FRAME from 1\n");
    return 2;
  }
  RunOptions& o = run_options();
  o.headless = true;
  o.render_scale = n;
  frame_scale = uint32_t(n);
  machine_init();
  vbe_install(vbe_default_adapter());
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  std::string why;
  if (!video_headless_open(&why) || (card_install(audio_card_port()), !audio_open(&why))) {
    std::fprintf(stderr, "partshots: %s\n", why.c_str());
    return 1;
  }
  host_on_present([](uint64_t) {
    const uint32_t now = demo_script_state().part;
    if (now != part) {
      write_part();
      part = now;
      in_part = 0;
      written = false;
    }
    video_current_frame(last);
    if (++in_part == wanted) write_part();
  });
  host_on_exit([] {
    write_part();
    if (failures != 0) host_set_exit_status(1);
  });
  demo_main();
}
