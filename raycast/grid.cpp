// Grid raycaster core: the view record, the ray stepping and the block
// interpolator.
//
// The interpolator keeps every step in 32-bit words computed the same way in
// both versions; per pixel the packed version (raycast/grid_sse2.cpp, where
// the build has it) then works in 16-bit lanes, which is exact because
// shades and weights are only ever used through their low 16 bits (the
// signed 16 x 16-bit multiplies) and because texture coordinates are only
// read through bits 16-23 of a value kept modulo 2^24.
#include "raycast/grid.h"

#include <cmath>

#include "display/ds32.h"
#include "driver/packed.h"
#include "raycast/grid_block.h"
#include "extender/extender.h"
#if SHOW_MMX
#include "raycast/grid_mmx.h"
#include "platform/platform.h"
#endif

GridSize grid_size{1, GRID_W, GRID_H, GRID_POINTS, GRID_FRAME_W, GRID_FRAME_H, GRID_W};

namespace {

using namespace grid_detail;

const uint32_t* grid_texture = nullptr;
uint32_t grid_row_pixels = GRID_FRAME_W;



// Texel at the 8.16 coordinates u (column) and v (row), both modulo 2^24.
inline uint32_t texel(const uint32_t* tex, uint32_t u, uint32_t v) {
  return tex[((v >> 8) & 0xFF00) | ((u >> 16) & 0xFF)];
}

uint32_t* block_origin(uint32_t* pixels, uint32_t bx, uint32_t by) {
  return pixels + by * GRID_BLOCK * grid_row_pixels + bx * GRID_BLOCK;
}

// ---- The plain version, one byte at a time. ----

inline int32_t lane16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// High half of a signed 16 x 16-bit product.
inline int32_t mul_high(int32_t a, int32_t b) {
  return (lane16(static_cast<uint32_t>(a)) * lane16(static_cast<uint32_t>(b))) >> 16;
}
inline uint32_t saturate_byte(int32_t v) {
  return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v);
}

// The four bytes of a pixel as 16-bit lanes, shaded: (2 c s) >> 16 each,
// stored with unsigned saturation.
uint32_t shade_reference(const int32_t lanes[4], uint32_t shade) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < 4; ++i)
    out |= saturate_byte(mul_high(2 * lanes[i], static_cast<int32_t>(shade))) << (8 * i);
  return out;
}

void bytes_of(uint32_t p, int32_t lanes[4]) {
  for (uint32_t i = 0; i < 4; ++i) lanes[i] = static_cast<int32_t>((p >> (8 * i)) & 255);
}

// C = A + ((2 (B - A) w) >> 16) per byte, kept as a signed 16-bit lane.
void mix_reference(uint32_t a, uint32_t b, uint32_t weight, int32_t lanes[4]) {
  for (uint32_t i = 0; i < 4; ++i) {
    const int32_t ab = static_cast<int32_t>((a >> (8 * i)) & 255);
    const int32_t bb = static_cast<int32_t>((b >> (8 * i)) & 255);
    lanes[i] =
        lane16(static_cast<uint32_t>(ab + mul_high(2 * (bb - ab), static_cast<int32_t>(weight))));
  }
}

void block_reference(const Block& b, uint32_t* out) {
  if (b.surface == Surface::Dark) {
    for (uint32_t y = 0; y < GRID_BLOCK; ++y)
      for (uint32_t x = 0; x < GRID_BLOCK; ++x) out[y * grid_row_pixels + x] = 0;
    return;
  }
  const bool first = b.surface != Surface::Second;
  const bool second = b.surface != Surface::First;
  BlockLerps l = block_lerps(b);
  for (uint32_t y = 0; y < GRID_BLOCK; ++y, l.next_row()) {
    uint32_t sh = l.s.row, wt = l.w.row, u1 = l.fu.row, v1 = l.fv.row, u2 = l.su.row, v2 = l.sv.row;
    for (uint32_t x = 0; x < GRID_BLOCK; ++x) {
      int32_t lanes[4];
      if (b.surface == Surface::Mixed)
        mix_reference(texel(grid_texture, u1, v1), texel(b.second, u2, v2), wt, lanes);
      else if (first)
        bytes_of(texel(grid_texture, u1, v1), lanes);
      else
        bytes_of(texel(b.second, u2, v2), lanes);
      out[y * grid_row_pixels + x] = shade_reference(lanes, sh);
      sh += l.s.step;
      wt += l.w.step;
      if (first) {
        u1 = (u1 + l.fu.step) & COORD_MASK;
        v1 = (v1 + l.fv.step) & COORD_MASK;
      }
      if (second) {
        u2 = (u2 + l.su.step) & COORD_MASK;
        v2 = (v2 + l.sv.step) & COORD_MASK;
      }
    }
  }
}


#if SHOW_MMX
mmx::GridLerp to_mmx(const Lerp& l) { return {l.row, l.step, l.row_step, l.step_step}; }

void block_mmx(const Block& b, uint32_t* out) {
  const BlockLerps l = block_lerps(b);
  const mmx::GridLerps g{to_mmx(l.s), to_mmx(l.w), to_mmx(l.fu), to_mmx(l.fv), to_mmx(l.su), to_mmx(l.sv)};
  mmx::grid_block(static_cast<mmx::GridSurface>(b.surface), grid_texture, b.second, g, out, grid_row_pixels);
}
#endif

void clear_frame(uint32_t* pixels) {
  for (uint32_t y = 0; y < grid_size.frame_h; ++y)
    for (uint32_t x = 0; x < grid_size.frame_w; ++x) pixels[y * grid_row_pixels + x] = 0;
}

template <typename DrawBlock>
void render_blocks(const GridPoint* grid, uint32_t* pixels, DrawBlock draw) {
  if (grid_texture == nullptr) {
    clear_frame(pixels);
    return;
  }
  for (uint32_t by = 0; by + 1 < grid_size.rows; ++by)
    for (uint32_t bx = 0; bx + 1 < grid_size.cols; ++bx)
      draw(block_at(grid, bx, by), block_origin(pixels, bx, by));
}

Vec3 to_vec(const double p[3]) {
  return Vec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

}  // namespace

void grid_set_target(const uint32_t* texture, uint32_t frame_width) {
  grid_texture = texture;
  grid_row_pixels = frame_width < grid_size.frame_w ? grid_size.frame_w : frame_width;
}

bool grid_set_scale(uint32_t n, uint32_t base_width) {
  if (n < 1 || n > GRID_MAX_SCALE) return false;
  if (base_width < GRID_FRAME_W || base_width > 1024 || base_width % GRID_BLOCK != 0) return false;
  const uint32_t base_cols = base_width / GRID_BLOCK + 1;
  const uint32_t cols = (base_cols - 1) * n + 1, rows = (GRID_H - 1) * n + 1;
  grid_size = GridSize{n, cols, rows, cols * rows, base_width * n, GRID_FRAME_H * n, base_cols};
  return true;
}

double grid_point_divisor_w() { return double(grid_size.base_cols) * grid_size.scale; }
double grid_point_divisor_h() { return double(GRID_H) * grid_size.scale; }

void grid_row_return(const double across[3], const Vec3& start, const Vec3& step, double out[3]) {
  if (grid_size.scale == 1 && grid_size.base_cols == GRID_W) {
    for (uint32_t k = 0; k < 3; ++k) out[k] = across[k];
    return;
  }
  // The float sums the walk makes, so that rows do not drift apart.
  Vec3 p = start;
  for (uint32_t c = 0; c < grid_size.cols; ++c) p = Vec3{p.x + step.x, p.y + step.y, p.z + step.z};
  out[0] = double(p.x) - start.x;
  out[1] = double(p.y) - start.y;
  out[2] = double(p.z) - start.z;
}

void grid_render(const GridPoint* grid, uint32_t* pixels) {
#if SHOW_MMX
  if (grid_texture != nullptr && platform_cpu_has_mmx()) {
    render_blocks(grid, pixels, block_mmx);
    return;
  }
#endif
  if constexpr (CORE_PACKED) {
    if (grid_texture != nullptr) {
      render_sse2(grid, pixels, grid_texture, grid_row_pixels);
      return;
    }
  }
  render_blocks(grid, pixels, block_reference);
}

void grid_render_reference(const GridPoint* grid, uint32_t* pixels) {
  render_blocks(grid, pixels, block_reference);
}

GridPoint* grid_alloc() {
  return static_cast<GridPoint*>(mem_alloc_zeroed(grid_size.points * sizeof(GridPoint)));
}

void view_set_depth(ViewRecord& view, float depth) {
  // 160 exactly for the 41-point grid.
  const float half = static_cast<float>(160.0 * grid_size.base_cols / GRID_W);
  view.corner_cam[CORNER_TL] = Vec3{-half, 110.0f, depth};
  view.corner_cam[CORNER_TR] = Vec3{half, 110.0f, depth};
  view.corner_cam[CORNER_BL] = Vec3{-half, -110.0f, depth};
}

void camera_to_view(const Camera* camera, ViewRecord& view) {
  if (camera == nullptr) return;
  const float* m = camera->matrix.m;
  view.eye = Vec3{m[3], m[7], m[11]};
  if (camera->target_node != nullptr) {
    const float* t = camera->target_node->matrix.m;
    view.target = Vec3{t[3], t[7], t[11]};
  } else {
    view.target = Vec3{m[3] + m[2], m[7] + m[6], m[11] + m[10]};
  }
  view.roll = camera->position_node != nullptr ? camera->position_node->roll : 0.0f;
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t k = 0; k < 3; ++k) view.rot[3 * i + k] = m[4 * i + k];
  view_set_origin(view, view.eye);
}

void view_set_origin(ViewRecord& view, const Vec3& o) {
  const double p[3] = {o.x, o.y, o.z};
  for (uint32_t k = 0; k < 3; ++k)
    view.origin_cam[k] = -(view.rot[k] * p[0] + view.rot[3 + k] * p[1] + view.rot[6 + k] * p[2]);
}

// Kept out of line, as is world_to_local: g++ 12 -O3 vectorised the inlined
// body together with the step computations of its callers and used the
// corners before their rounding to float, which changed the last bit of the
// steps between compilers.
[[gnu::noinline]] Vec3 view_point_to_world(const ViewRecord& view, const Vec3& p) {
  const double q[3] = {p.x - view.origin_cam[0], p.y - view.origin_cam[1],
                       p.z - view.origin_cam[2]};
  double w[3];
  for (uint32_t i = 0; i < 3; ++i)
    w[i] = view.rot[3 * i] * q[0] + view.rot[3 * i + 1] * q[1] + view.rot[3 * i + 2] * q[2];
  return to_vec(w);
}

[[gnu::noinline]] Vec3 world_to_local(const ViewRecord& local, const Vec3& p) {
  const double q[3] = {p.x, p.y, p.z};
  double l[3];
  for (uint32_t k = 0; k < 3; ++k)
    l[k] = local.rot[k] * q[0] + local.rot[3 + k] * q[1] + local.rot[6 + k] * q[2] +
           local.origin_cam[k];
  return to_vec(l);
}

void view_prepare_rays(ViewRecord& view) {
  for (uint32_t k = 0; k < 3; ++k)
    view.corner_world[k] = view_point_to_world(view, view.corner_cam[k]);
  const Vec3& tl = view.corner_world[CORNER_TL];
  const Vec3& tr = view.corner_world[CORNER_TR];
  const Vec3& bl = view.corner_world[CORNER_BL];
  const double across[3] = {double(tr.x) - tl.x, double(tr.y) - tl.y, double(tr.z) - tl.z};
  const double down[3] = {double(bl.x) - tl.x, double(bl.y) - tl.y, double(bl.z) - tl.z};
  double h[3], v[3],
      d[3] = {double(tl.x) - view.eye.x, double(tl.y) - view.eye.y, double(tl.z) - view.eye.z};
  const double dw = grid_point_divisor_w(), dh = grid_point_divisor_h();
  for (uint32_t k = 0; k < 3; ++k) h[k] = across[k] / dw;
  view.step_h = to_vec(h);
  view.dir = to_vec(d);
  double back[3];
  grid_row_return(across, view.dir, view.step_h, back);
  for (uint32_t k = 0; k < 3; ++k) v[k] = down[k] / dh - back[k];
  view.step_v = to_vec(v);
}

int32_t grid_shade(int32_t level, double loss_per_unit, double t) {
  const double loss = loss_per_unit * t;
  if (!(loss < 2147483648.0)) return 0;
  if (loss <= 0.0) return level;
  const int64_t s = int64_t{level} - std::llrint(loss);
  return s > 0 ? static_cast<int32_t>(s) : 0;
}

uint32_t round_wrap32(double x) {
  if (!std::isfinite(x)) return 0;
  // fmod is exact and subtracts a whole (even) multiple of 2^32, so the
  // rounding, ties to even included, is unchanged.
  const double r = std::fmod(x, 4294967296.0);
  return static_cast<uint32_t>(static_cast<int64_t>(std::llrint(r)));
}

void grid_render_to_frame(const GridPoint* grid, const uint32_t* texture) {
  if (frame.pixels == nullptr || frame.width < grid_size.frame_w || frame.height < grid_size.frame_h)
    return;
  grid_set_target(texture, frame.width);
  grid_render(grid, frame.pixels);
}
