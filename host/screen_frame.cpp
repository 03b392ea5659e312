/*
 * Turns the page the emulated adapter shows now into a buffer of the configured frame size. It
 * also copies the run options' render scale and base width into the frame geometry globals.
 */
#include <vector>

#include "display/ds32.h"
#include "host/pc/vbe.h"
#include "host/runtime.h"
#include "host/video.h"

namespace {

// The picture a page shows, reduced to fw x fh (a doubled mode's pixel
// blocks are sampled once).
void page_to_frame(const VbeScreen& s, int fw, int fh, std::vector<uint32_t>& out) {
  out.assign(size_t(fw) * size_t(fh), 0);
  // Text mode, or any depth but 32 bits, leaves the frame all zero.
  if (!s.graphics || s.bits_per_pixel != 32) return;
  // A mode at least twice the frame's width is read at every second pixel and row: 640 wide into
  // 320 takes x = 0, 2, 4 and so on.
  int step = s.width >= 2 * fw ? 2 : 1;
  for (int y = 0; y < fh && y * step < s.height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(s.start + size_t(y * step) * s.row_bytes);
    for (int x = 0; x < fw && x * step < s.width; ++x) out[size_t(y) * size_t(fw) + size_t(x)] = row[x * step];
  }
}

}  // namespace

int video_base_width() { return int(run_options().wide ? FRAME_WIDE_WIDTH : FRAME_BASE_WIDTH); }
void video_set_frame_geometry() {
  frame_scale = uint32_t(run_options().render_scale);
  frame_base_width = uint32_t(video_base_width());
}

int video_frame_width() { return video_base_width() * run_options().render_scale; }
int video_frame_height() { return int(FRAME_BASE_HEIGHT) * run_options().render_scale; }

void video_current_frame(std::vector<uint32_t>& out) {
  page_to_frame(vbe_screen(), video_frame_width(), video_frame_height(), out);
}
