#include <vector>

#include "host/vbe.h"
#include "host/video.h"

namespace {

// The picture a page shows, reduced to 320 x 240 (a doubled mode's pixel
// blocks are sampled once).
void page_to_frame(const VbeScreen& s, std::vector<uint32_t>& out) {
  out.assign(320 * 240, 0);
  if (!s.graphics || s.bits_per_pixel != 32) return;
  int step = s.width >= 640 ? 2 : 1;
  for (int y = 0; y < 240 && y * step < s.height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(s.start + size_t(y * step) * s.row_bytes);
    for (int x = 0; x < 320 && x * step < s.width; ++x) out[size_t(y) * 320 + size_t(x)] = row[x * step];
  }
}

}  // namespace

void video_current_frame(std::vector<uint32_t>& out) { page_to_frame(vbe_screen(), out); }
