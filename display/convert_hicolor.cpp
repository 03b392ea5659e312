// The 16- and 15-bit converters: each frame pixel 0x00RRGGBB keeps the top
// bits of its channels (5-6-5 or 5-5-5, the 15-bit mode's top bit 0) and
// the frame goes to video memory two pixels to a 32-bit store, without a
// per-pixel branch, as the 32-bit converters do. Cards of the time without
// a 320 x 240 mode at 32 bits mostly had these.
#include "display/ds32.h"

namespace {

constexpr uint32_t pack565(uint32_t p) { return (p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F); }
constexpr uint32_t pack555(uint32_t p) { return (p >> 9 & 0x7C00) | (p >> 6 & 0x03E0) | (p >> 3 & 0x001F); }

template <uint32_t (*Pack)(uint32_t)>
void convert_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes) {
  for (uint32_t y = 0; y < fb.height; ++y) {
    const uint32_t* src = fb.pixels + y * fb.width;
    uint32_t* dst = reinterpret_cast<uint32_t*>(page + y * screen_row_bytes);
    for (uint32_t x = 0; x < fb.width; x += 2) dst[x / 2] = Pack(src[x]) | Pack(src[x + 1]) << 16;
  }
}

template <uint32_t (*Pack)(uint32_t)>
void convert_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes, uint32_t doubled_top_rows) {
  for (uint32_t y = 0; y < fb.height; ++y) {
    const uint32_t* src = fb.pixels + y * fb.width;
    uint32_t* d0 = reinterpret_cast<uint32_t*>(page + (2 * y + doubled_top_rows) * screen_row_bytes);
    uint32_t* d1 = reinterpret_cast<uint32_t*>(page + (2 * y + 1 + doubled_top_rows) * screen_row_bytes);
    for (uint32_t x = 0; x < fb.width; x += 2) {
      const uint32_t a = Pack(src[x]), b = Pack(src[x + 1]);
      d0[x] = d1[x] = a | a << 16;
      d0[x + 1] = d1[x + 1] = b | b << 16;
    }
  }
}

}  // namespace

void convert_16_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes) {
  convert_plain<pack565>(fb, page, screen_row_bytes);
}
void convert_16_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes, uint32_t doubled_top_rows) {
  convert_doubled<pack565>(fb, page, screen_row_bytes, doubled_top_rows);
}
void convert_15_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes) {
  convert_plain<pack555>(fb, page, screen_row_bytes);
}
void convert_15_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes, uint32_t doubled_top_rows) {
  convert_doubled<pack555>(fb, page, screen_row_bytes, doubled_top_rows);
}
