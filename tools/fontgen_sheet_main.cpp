// Proof sheet of the font as the text renderer draws it:
//   fontgen_sheet OUT_PREFIX   -> OUT_PREFIX-1x.png, OUT_PREFIX-3x.png
// The frame shows the whole character set in solid mode on black, then sample
// lines in solid mode over a colour gradient and in additive mode at shifts
// 0, 1 and 2.
#include <cstdio>
#include <string>
#include <vector>

#include "display/ds32.h"
#include "host/export/png.h"
#include "image2d/text.h"

namespace {

constexpr uint32_t W = 320;
constexpr uint32_t H = 240;

bool write_scaled(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t scale) {
  std::vector<uint32_t> big(W * H * scale * scale);
  for (uint32_t y = 0; y < H * scale; ++y)
    for (uint32_t x = 0; x < W * scale; ++x) big[y * W * scale + x] = pixels[(y / scale) * W + x / scale];
  std::string error;
  if (!png_write(path, big.data(), int(W * scale), int(H * scale), int(W * scale), &error)) {
    std::fprintf(stderr, "fontgen_sheet: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fontgen_sheet OUT_PREFIX\n");
    return 1;
  }
  std::vector<uint32_t> pixels(W * H, 0);
  std::vector<uint32_t*> rows(H);
  for (uint32_t y = 0; y < H; ++y) rows[y] = pixels.data() + y * W;
  frame = FrameBuffer{pixels.data(), rows.data(), W, H, W * 4, W * H};

  // Lower part: a colour gradient to see the edges over a picture.
  for (uint32_t y = 120; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      rows[y][x] = (x * 255 / W) << 16 | ((y - 120) * 2) << 8 | (255 - x * 255 / W) / 2;

  text_mode_solid();
  text_move_to(4, 0);
  text_print(" !\"#$%&'()*+,-./0123\n 456789:;<=>?@ABCDEFG\n HIJKLMNOPQRSTUVWXYZ");
  text_move_to(4, 64);
  text_print("GREETS FLY OUT TO:\n CODE: VASK DRUM 2048!");
  text_move_to(4, 124);
  text_print("THE QUICK BROWN FOX, 1.");
  text_mode_additive();
  const char* lines[3] = {"JUMPS OVER THE LAZY DOG?", "PACK MY BOX WITH FIVE", "DOZEN LIQUOR JUGS."};
  for (uint32_t i = 0; i < 3; ++i) {
    text_set_shift(i);
    text_move_to(4, int32_t(150 + 28 * i));
    text_print(lines[i]);
  }
  frame = FrameBuffer{};
  const std::string prefix = argv[1];
  return write_scaled(prefix + "-1x.png", pixels, 1) && write_scaled(prefix + "-3x.png", pixels, 3) ? 0 : 1;
}
