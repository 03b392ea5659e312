// The mask painter: "logo2.raw", 320 x 150 bytes (frame rows 45-194), each
// 0 or one layer bit 1, 2 or 4. The layers are three parts of one picture,
// centred on the title "PRESENTS" (frame x 100-197) and kept out of the band
// where part 4 adds the logo (frame rows 82-157): 2 a hovering kestrel above
// the title, 4 a bold line of hills below it, 1 a low sun behind both: its
// top around the bird, its banded foot above the hills. The show reveals
// them one by one and then all together.
#pragma once
#include <cstdint>
#include <vector>

constexpr int MASK_WIDTH = 320;
constexpr int MASK_HEIGHT = 150;
constexpr int MASK_FRAME_ROW = 45;                         // frame row of mask row 0
constexpr double MASK_CENTRE_X = 148.5;                   // the title's centre
constexpr int MASK_BAND_FIRST = 82 - MASK_FRAME_ROW;       // mask rows left empty
constexpr int MASK_BAND_LAST = 157 - MASK_FRAME_ROW;

// At `scale` n the same shapes sampled at n times the resolution: 320 n x
// 150 n bytes (the show's finer render scales).
std::vector<uint8_t> paint_mask_raw(int scale = 1);
