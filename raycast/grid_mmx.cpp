// A block row of eight pixels, each pixel's bytes in the four 16-bit lanes
// of one register. Shades and weights are carried per pixel in 16-bit lanes
// and texture coordinates in 32-bit words, both by adding the row's change,
// exactly as the SSE2 version carries its lanes; the products are the same
// signed high halves.
#include "raycast/grid_mmx.h"

#include <mmintrin.h>

namespace mmx {
namespace {

constexpr int BLOCK = 8;

// v0 + x * step for x = 0..7, in the low 16 bits.
struct Lanes {
  uint16_t v[BLOCK];
  Lanes(uint32_t v0, uint32_t step) {
    for (int x = 0; x < BLOCK; ++x) v[x] = static_cast<uint16_t>(v0 + uint32_t(x) * step);
  }
  void add(const Lanes& d) {
    for (int x = 0; x < BLOCK; ++x) v[x] = static_cast<uint16_t>(v[x] + d.v[x]);
  }
  __m64 at(int x) const { return _mm_set1_pi16(static_cast<short>(v[x])); }
};

// A block's texture coordinates for the row's eight pixels, modulo 2^32.
struct Coords {
  uint32_t u[BLOCK], v[BLOCK], du[BLOCK], dv[BLOCK];
  Coords(const GridLerp& lu, const GridLerp& lv) {
    for (int x = 0; x < BLOCK; ++x) {
      u[x] = lu.row + uint32_t(x) * lu.step;
      v[x] = lv.row + uint32_t(x) * lv.step;
      du[x] = lu.row_step + uint32_t(x) * lu.step_step;
      dv[x] = lv.row_step + uint32_t(x) * lv.step_step;
    }
  }
  void next_row() {
    for (int x = 0; x < BLOCK; ++x) {
      u[x] += du[x];
      v[x] += dv[x];
    }
  }
  // The texel's bytes in 16-bit lanes (v bits 16-23 above u bits 16-23).
  __m64 texel(const uint32_t* tex, int x) const {
    const uint32_t t = tex[((v[x] >> 8) & 0xFF00) | ((u[x] >> 16) & 0xFF)];
    return _mm_unpacklo_pi8(_mm_cvtsi32_si64(static_cast<int>(t)), _mm_setzero_si64());
  }
};

inline __m64 shade(__m64 c16, __m64 s) { return _mm_mulhi_pi16(_mm_slli_pi16(c16, 1), s); }
inline __m64 mix(__m64 a16, __m64 b16, __m64 w) {
  return _mm_add_pi16(a16, _mm_mulhi_pi16(_mm_slli_pi16(_mm_sub_pi16(b16, a16), 1), w));
}
inline uint32_t pack(__m64 c16) { return static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(c16, c16))); }

}  // namespace

void grid_block(GridSurface surface, const uint32_t* first, const uint32_t* second, const GridLerps& l,
                uint32_t* out, uint32_t row_pixels) {
  if (surface == GRID_DARK) {
    for (int y = 0; y < BLOCK; ++y, out += row_pixels)
      for (int x = 0; x < BLOCK; ++x) out[x] = 0;
    return;
  }
  Lanes sh(l.s.row, l.s.step);
  const Lanes sh_row(l.s.row_step, l.s.step_step);
  if (surface == GRID_MIXED) {
    Lanes wt(l.w.row, l.w.step);
    const Lanes wt_row(l.w.row_step, l.w.step_step);
    Coords c1(l.fu, l.fv), c2(l.su, l.sv);
    for (int y = 0; y < BLOCK; ++y, out += row_pixels) {
      for (int x = 0; x < BLOCK; ++x)
        out[x] = pack(shade(mix(c1.texel(first, x), c2.texel(second, x), wt.at(x)), sh.at(x)));
      c1.next_row();
      c2.next_row();
      sh.add(sh_row);
      wt.add(wt_row);
    }
    _mm_empty();
    return;
  }
  const bool use_first = surface == GRID_FIRST;
  const uint32_t* tex = use_first ? first : second;
  Coords c = use_first ? Coords(l.fu, l.fv) : Coords(l.su, l.sv);
  for (int y = 0; y < BLOCK; ++y, out += row_pixels) {
    for (int x = 0; x < BLOCK; ++x) out[x] = pack(shade(c.texel(tex, x), sh.at(x)));
    c.next_row();
    sh.add(sh_row);
  }
  _mm_empty();
}

}  // namespace mmx
