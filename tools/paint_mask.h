// The mask painter: "logo2.raw", 320 x 150 bytes (frame rows 45-194), each
// 0 or one layer bit 1, 2 or 4. The layers are three parts of one emblem:
// 1 a segmented outer ring with its wings, 2 a six-pointed star, 4 the core
// disc; the show reveals them one by one and then all together.
#pragma once
#include <cstdint>
#include <vector>

constexpr int MASK_WIDTH = 320;
constexpr int MASK_HEIGHT = 150;

std::vector<uint8_t> paint_mask_raw();
