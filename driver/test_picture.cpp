// A moving test picture shown until the script of the show takes over: a
// colour gradient that scrolls with scene_time and a bar that follows the
// frame delta, enough to see pacing, scaling and Escape working.
#include <cmath>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/demo.h"

void demo_run_frames() {
  for (;;) {
    int32_t t = static_cast<int32_t>(std::lrint(scene_time * 2.0f));
    for (uint32_t y = 0; y < frame.height; ++y) {
      uint32_t* row = frame.row_table[y];
      for (uint32_t x = 0; x < frame.width; ++x) {
        uint32_t r = (x + static_cast<uint32_t>(t)) & 255;
        uint32_t g = (y * 255 / frame.height) & 255;
        uint32_t b = ((x ^ y) + static_cast<uint32_t>(t) / 2) & 255;
        row[x] = r << 16 | g << 8 | b;
      }
    }
    uint32_t bar = static_cast<uint32_t>(t) % frame.width;
    for (uint32_t y = 100; y < 140; ++y) frame.row_table[y][bar] = 0x00FFFFFF;
    ds32_present();
    if (escape_pressed()) return;
  }
}
