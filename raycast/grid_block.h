// The grid interpolator's blocks and their set-up, shared by its plain path
// (raycast/grid.cpp) and its packed one (raycast/grid_sse2.cpp, built with
// SHOW_PACKED). All steps are kept modulo 2^32.
#pragma once
#include <cstdint>

#include "raycast/grid.h"

namespace grid_detail {

constexpr uint32_t COORD_MASK = 0x00FFFFFF;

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

// b - a modulo 2^32, read as signed.
inline int32_t wrap_diff(uint32_t b, uint32_t a) { return static_cast<int32_t>(b - a); }

// Shade and weight: start TL, step (TR - TL) >> 3, row (BL - TL) >> 3,
// step change (BR - BL - TR + TL) >> 6.
inline Lerp level_lerp(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
  return {tl, static_cast<uint32_t>(wrap_diff(tr, tl) >> 3),
          static_cast<uint32_t>(wrap_diff(bl, tl) >> 3),
          static_cast<uint32_t>(static_cast<int32_t>(br - bl - tr + tl) >> 6)};
}

// Texture coordinates: 8.16 modulo 2^24, start TL >> 8, step (TR - TL) >> 11,
// row (BL - TL) >> 11, step change (BR - TR - BL + TL) >> 14.
inline Lerp coord_lerp(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
  return {tl >> 8, static_cast<uint32_t>(wrap_diff(tr, tl) >> 11) & COORD_MASK,
          static_cast<uint32_t>(wrap_diff(bl, tl) >> 11) & COORD_MASK,
          static_cast<uint32_t>(static_cast<int32_t>(br - tr - bl + tl) >> 14) & COORD_MASK};
}

struct Block {
  const GridPoint* tl;
  const GridPoint* tr;
  const GridPoint* bl;
  const GridPoint* br;
  Surface surface;
  const uint32_t* second;  // TL's second texture
};

inline Block block_at(const GridPoint* grid, uint32_t bx, uint32_t by) {
  const uint32_t cols = grid_size.cols;
  const GridPoint* tl = grid + by * cols + bx;
  Block b{tl, tl + 1, tl + cols, tl + cols + 1, Surface::First, tl->second_tex};
  if ((b.tl->shade | b.tr->shade | b.bl->shade | b.br->shade) == 0) {
    b.surface = Surface::Dark;
    return b;
  }
  const bool all = b.tl->blend && b.tr->blend && b.bl->blend && b.br->blend;
  const bool any = (b.tl->blend | b.tr->blend | b.bl->blend | b.br->blend) != 0;
  if (any && b.second != nullptr) b.surface = all ? Surface::Second : Surface::Mixed;
  return b;
}

inline BlockLerps block_lerps(const Block& b) {
  auto level = [](int32_t v) { return static_cast<uint32_t>(v); };
  auto weight = [](int32_t v) { return static_cast<uint32_t>(v) & 0x7FFF; };
  return {
      level_lerp(level(b.tl->shade), level(b.tr->shade), level(b.bl->shade), level(b.br->shade)),
      level_lerp(weight(b.tl->blend), weight(b.tr->blend), weight(b.bl->blend),
                 weight(b.br->blend)),
      coord_lerp(b.tl->first_u, b.tr->first_u, b.bl->first_u, b.br->first_u),
      coord_lerp(b.tl->first_v, b.tr->first_v, b.bl->first_v, b.br->first_v),
      coord_lerp(b.tl->second_u, b.tr->second_u, b.bl->second_u, b.br->second_u),
      coord_lerp(b.tl->second_v, b.tr->second_v, b.bl->second_v, b.br->second_v)};
}

// Every block of the grid (grid_size) into `pixels`, rows `row_pixels`
// apart, with `texture` as the first texture: the same pixels as the plain
// interpolator.
void render_sse2(const GridPoint* grid, uint32_t* pixels, const uint32_t* texture, uint32_t row_pixels);

}  // namespace grid_detail
