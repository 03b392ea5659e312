// The packed MMX path of the grid raycaster's block interpolator (one pixel
// of four 16-bit lanes a register, the original MMX instructions only), for
// the DOS program on processors that report MMX: the pixels of the packed
// and plain versions in raycast/grid.cpp exactly. Ends with EMMS.
#pragma once
#include <cstdint>

namespace mmx {

// One interpolated quantity of a block (grid.cpp's Lerp): value at the row
// start, per-pixel step, and how both change from row to row, modulo 2^32.
struct GridLerp {
  uint32_t row, step, row_step, step_step;
};
// Shade, weight, first texture u and v, second texture u and v.
struct GridLerps {
  GridLerp s, w, fu, fv, su, sv;
};
// What a block shows: nothing (0), the first texture (1), the second (2),
// or both mixed by the weight (3).
enum GridSurface : int { GRID_DARK = 0, GRID_FIRST = 1, GRID_SECOND = 2, GRID_MIXED = 3 };

// The 8 x 8 pixels of one block into `out` (rows `row_pixels` apart).
void grid_block(GridSurface surface, const uint32_t* first, const uint32_t* second, const GridLerps& l,
                uint32_t* out, uint32_t row_pixels);

}  // namespace mmx
