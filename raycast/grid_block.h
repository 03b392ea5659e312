// The grid interpolator's block records, shared by its plain path
// (raycast/grid.cpp) and its packed one (raycast/grid_sse2.cpp, built with
// SHOW_PACKED). All steps are kept modulo 2^32.
#pragma once
#include <cstdint>

namespace grid_detail {

// One interpolated quantity of a block: value at the row start, per-pixel
// step, and how both change from one row to the next (all modulo 2^32).
struct Lerp {
  uint32_t row;
  uint32_t step;
  uint32_t row_step;
  uint32_t step_step;
  void next_row() {
    row += row_step;
    step += step_step;
  }
};

enum class Surface { Dark, First, Second, Mixed };

// Everything a block interpolates: shade, weight and both coordinate pairs.
struct BlockLerps {
  Lerp s, w, fu, fv, su, sv;
  void next_row() {
    s.next_row();
    w.next_row();
    fu.next_row();
    fv.next_row();
    su.next_row();
    sv.next_row();
  }
};

// One 8 x 8 block with its top-left pixel at `out`, rows `row_pixels` apart,
// textures `first` and `second` as the surface needs them: the same pixels
// as the plain interpolator.
void block_sse2(Surface surface, const BlockLerps& l, const uint32_t* first, const uint32_t* second, uint32_t* out,
                uint32_t row_pixels);

}  // namespace grid_detail
