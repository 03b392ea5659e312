// Grid raycaster core: the view record, the ray stepping and the block
// interpolator.
//
// The interpolator keeps every step in 32-bit words computed the same way in
// both versions; per pixel the packed version then works in 16-bit lanes,
// which is exact because shades and weights are only ever used through
// their low 16 bits (the signed 16 x 16-bit multiplies) and because texture
// coordinates are only read through bits 16-23 of a value kept modulo 2^24.
#include "raycast/grid.h"

#include <emmintrin.h>

#include <cmath>

#include "display/ds32.h"
#include "extender/extender.h"
#if SHOW_MMX
#include "platform/platform.h"
#include "raycast/grid_mmx.h"
#endif

GridSize grid_size{1, GRID_W, GRID_H, GRID_POINTS, GRID_FRAME_W, GRID_FRAME_H};

namespace {

const uint32_t* grid_texture = nullptr;
uint32_t grid_row_pixels = GRID_FRAME_W;

constexpr uint32_t COORD_MASK = 0x00FFFFFF;

// b - a modulo 2^32, read as signed.
inline int32_t wrap_diff(uint32_t b, uint32_t a) { return static_cast<int32_t>(b - a); }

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

// Shade and weight: start TL, step (TR - TL) >> 3, row (BL - TL) >> 3,
// step change (BR - BL - TR + TL) >> 6.
Lerp level_lerp(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
  return {tl, static_cast<uint32_t>(wrap_diff(tr, tl) >> 3),
          static_cast<uint32_t>(wrap_diff(bl, tl) >> 3),
          static_cast<uint32_t>(static_cast<int32_t>(br - bl - tr + tl) >> 6)};
}

// Texture coordinates: 8.16 modulo 2^24, start TL >> 8, step (TR - TL) >> 11,
// row (BL - TL) >> 11, step change (BR - TR - BL + TL) >> 14.
Lerp coord_lerp(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
  return {tl >> 8, static_cast<uint32_t>(wrap_diff(tr, tl) >> 11) & COORD_MASK,
          static_cast<uint32_t>(wrap_diff(bl, tl) >> 11) & COORD_MASK,
          static_cast<uint32_t>(static_cast<int32_t>(br - tr - bl + tl) >> 14) & COORD_MASK};
}

enum class Surface { Dark, First, Second, Mixed };

struct Block {
  const GridPoint* tl;
  const GridPoint* tr;
  const GridPoint* bl;
  const GridPoint* br;
  Surface surface;
  const uint32_t* second;  // TL's second texture
};

Block block_at(const GridPoint* grid, uint32_t bx, uint32_t by) {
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

BlockLerps block_lerps(const Block& b) {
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

// ---- The packed version: one block row of eight pixels per step. ----

// Per-pixel values v0 + x * step for x = 0..7 in 16-bit lanes, each
// repeated over the four lanes of its pixel: pixels 0-1, 2-3, 4-5, 6-7.
// Only the low 16 bits are ever used, so the rows carry on by adding the
// row's change in the same lanes.
struct Lanes8 {
  __m128i p01, p23, p45, p67;
  void add(const Lanes8& d) {
    p01 = _mm_add_epi16(p01, d.p01);
    p23 = _mm_add_epi16(p23, d.p23);
    p45 = _mm_add_epi16(p45, d.p45);
    p67 = _mm_add_epi16(p67, d.p67);
  }
};

inline Lanes8 spread(uint32_t v0, uint32_t step) {
  const __m128i iota = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i v = _mm_add_epi16(
      _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(v0))),
      _mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(step))), iota));
  const __m128i lo = _mm_unpacklo_epi16(v, v);
  const __m128i hi = _mm_unpackhi_epi16(v, v);
  return {_mm_unpacklo_epi32(lo, lo), _mm_unpackhi_epi32(lo, lo), _mm_unpacklo_epi32(hi, hi),
          _mm_unpackhi_epi32(hi, hi)};
}

// Four lanes v0 + x * step, x = first .. first + 3, modulo 2^32.
inline __m128i ramp4(uint32_t v0, uint32_t step, uint32_t first) {
  const uint32_t a = v0 + first * step;
  return _mm_setr_epi32(static_cast<int>(a), static_cast<int>(a + step),
                        static_cast<int>(a + 2 * step), static_cast<int>(a + 3 * step));
}

// A block's texture coordinates for the eight pixels of a row, in 32-bit
// lanes modulo 2^32 as the plain walk keeps them (only bits 16-23 are read),
// carried from row to row by the row's change.
struct Coords8 {
  __m128i u_lo, u_hi, v_lo, v_hi;
  __m128i du_lo, du_hi, dv_lo, dv_hi;
  Coords8(const Lerp& u, const Lerp& v)
      : u_lo(ramp4(u.row, u.step, 0)),
        u_hi(ramp4(u.row, u.step, 4)),
        v_lo(ramp4(v.row, v.step, 0)),
        v_hi(ramp4(v.row, v.step, 4)),
        du_lo(ramp4(u.row_step, u.step_step, 0)),
        du_hi(ramp4(u.row_step, u.step_step, 4)),
        dv_lo(ramp4(v.row_step, v.step_step, 0)),
        dv_hi(ramp4(v.row_step, v.step_step, 4)) {}
  void next_row() {
    u_lo = _mm_add_epi32(u_lo, du_lo);
    u_hi = _mm_add_epi32(u_hi, du_hi);
    v_lo = _mm_add_epi32(v_lo, dv_lo);
    v_hi = _mm_add_epi32(v_hi, dv_hi);
  }
};

// Texel indices (v bits 16-23 above u bits 16-23) in the low halves of the
// 32-bit lanes.
inline __m128i texel_index4(__m128i u, __m128i v) {
  return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xFF00)),
                      _mm_and_si128(_mm_srli_epi32(u, 16), _mm_set1_epi32(0xFF)));
}

inline __m128i load_texel(const uint32_t* tex, int index) {
  return _mm_cvtsi32_si128(static_cast<int>(tex[index]));
}

inline __m128i gather4(const uint32_t* tex, __m128i index) {
  const __m128i t0 = load_texel(tex, _mm_extract_epi16(index, 0));
  const __m128i t1 = load_texel(tex, _mm_extract_epi16(index, 2));
  const __m128i t2 = load_texel(tex, _mm_extract_epi16(index, 4));
  const __m128i t3 = load_texel(tex, _mm_extract_epi16(index, 6));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(t0, t1), _mm_unpacklo_epi32(t2, t3));
}

// Eight texels along one block row, indices and texels built in registers.
inline void gather8(const uint32_t* tex, const Coords8& c, __m128i& lo, __m128i& hi) {
  lo = gather4(tex, texel_index4(c.u_lo, c.v_lo));
  hi = gather4(tex, texel_index4(c.u_hi, c.v_hi));
}

// Two pixels' bytes in 16-bit lanes times 2, shaded.
inline __m128i shade2(__m128i c16, __m128i shade) {
  return _mm_mulhi_epi16(_mm_slli_epi16(c16, 1), shade);
}

inline __m128i mix2(__m128i a16, __m128i b16, __m128i weight) {
  return _mm_add_epi16(a16, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b16, a16), 1), weight));
}

#if SHOW_MMX
mmx::GridLerp to_mmx(const Lerp& l) { return {l.row, l.step, l.row_step, l.step_step}; }

void block_mmx(const Block& b, uint32_t* out) {
  const BlockLerps l = block_lerps(b);
  const mmx::GridLerps g{to_mmx(l.s), to_mmx(l.w), to_mmx(l.fu), to_mmx(l.fv), to_mmx(l.su), to_mmx(l.sv)};
  mmx::grid_block(static_cast<mmx::GridSurface>(b.surface), grid_texture, b.second, g, out, grid_row_pixels);
}
#endif

void block_packed(const Block& b, uint32_t* out) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return block_mmx(b, out);
#endif
  const __m128i zero = _mm_setzero_si128();
  if (b.surface == Surface::Dark) {
    for (uint32_t y = 0; y < GRID_BLOCK; ++y, out += grid_row_pixels) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), zero);
    }
    return;
  }
  BlockLerps l = block_lerps(b);
  Lanes8 sh = spread(l.s.row, l.s.step);
  const Lanes8 sh_row = spread(l.s.row_step, l.s.step_step);
  if (b.surface == Surface::Mixed) {
    Lanes8 wt = spread(l.w.row, l.w.step);
    const Lanes8 wt_row = spread(l.w.row_step, l.w.step_step);
    Coords8 c1(l.fu, l.fv), c2(l.su, l.sv);
    for (uint32_t y = 0; y < GRID_BLOCK; ++y, out += grid_row_pixels) {
      __m128i a_lo, a_hi, b_lo, b_hi;
      gather8(grid_texture, c1, a_lo, a_hi);
      gather8(b.second, c2, b_lo, b_hi);
      c1.next_row();
      c2.next_row();
      const __m128i c01 =
          mix2(_mm_unpacklo_epi8(a_lo, zero), _mm_unpacklo_epi8(b_lo, zero), wt.p01);
      const __m128i c23 =
          mix2(_mm_unpackhi_epi8(a_lo, zero), _mm_unpackhi_epi8(b_lo, zero), wt.p23);
      const __m128i c45 =
          mix2(_mm_unpacklo_epi8(a_hi, zero), _mm_unpacklo_epi8(b_hi, zero), wt.p45);
      const __m128i c67 =
          mix2(_mm_unpackhi_epi8(a_hi, zero), _mm_unpackhi_epi8(b_hi, zero), wt.p67);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_packus_epi16(shade2(c01, sh.p01), shade2(c23, sh.p23)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                       _mm_packus_epi16(shade2(c45, sh.p45), shade2(c67, sh.p67)));
      sh.add(sh_row);
      wt.add(wt_row);
    }
    return;
  }
  const bool first = b.surface == Surface::First;
  const uint32_t* tex = first ? grid_texture : b.second;
  Coords8 c = first ? Coords8(l.fu, l.fv) : Coords8(l.su, l.sv);
  for (uint32_t y = 0; y < GRID_BLOCK; ++y, out += grid_row_pixels) {
    __m128i lo, hi;
    gather8(tex, c, lo, hi);
    c.next_row();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(shade2(_mm_unpacklo_epi8(lo, zero), sh.p01),
                                      shade2(_mm_unpackhi_epi8(lo, zero), sh.p23)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                     _mm_packus_epi16(shade2(_mm_unpacklo_epi8(hi, zero), sh.p45),
                                      shade2(_mm_unpackhi_epi8(hi, zero), sh.p67)));
    sh.add(sh_row);
  }
}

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

bool grid_set_scale(uint32_t n) {
  if (n < 1 || n > GRID_MAX_SCALE) return false;
  const uint32_t cols = (GRID_W - 1) * n + 1, rows = (GRID_H - 1) * n + 1;
  grid_size = GridSize{n, cols, rows, cols * rows, GRID_FRAME_W * n, GRID_FRAME_H * n};
  return true;
}

double grid_point_divisor_w() { return double(GRID_W) * grid_size.scale; }
double grid_point_divisor_h() { return double(GRID_H) * grid_size.scale; }

void grid_row_return(const double across[3], const Vec3& start, const Vec3& step, double out[3]) {
  if (grid_size.scale == 1) {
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
  render_blocks(grid, pixels, block_packed);
}

void grid_render_reference(const GridPoint* grid, uint32_t* pixels) {
  render_blocks(grid, pixels, block_reference);
}

GridPoint* grid_alloc() {
  return static_cast<GridPoint*>(mem_alloc_zeroed(grid_size.points * sizeof(GridPoint)));
}

void view_set_depth(ViewRecord& view, float depth) {
  view.corner_cam[CORNER_TL] = Vec3{-160.0f, 110.0f, depth};
  view.corner_cam[CORNER_TR] = Vec3{160.0f, 110.0f, depth};
  view.corner_cam[CORNER_BL] = Vec3{-160.0f, -110.0f, depth};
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
