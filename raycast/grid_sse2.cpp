// The grid interpolator, packed: one block row of eight pixels per step, in
// 16-bit lanes. Exact because shades and weights are only ever used through
// their low 16 bits (the signed 16 x 16-bit multiplies) and texture
// coordinates only through bits 16-23 of a value kept modulo 2^24.
#include "raycast/grid_block.h"

#include <emmintrin.h>


namespace grid_detail {
namespace {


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

// One 8 x 8 block with its top-left pixel at `out`, textures `first` and
// `second` as the surface needs them.
inline void block(Surface surface, const BlockLerps& l, const uint32_t* first, const uint32_t* second, uint32_t* out,
                  uint32_t row_pixels) {
  const __m128i zero = _mm_setzero_si128();
  if (surface == Surface::Dark) {
    for (uint32_t y = 0; y < GRID_BLOCK; ++y, out += row_pixels) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), zero);
    }
    return;
  }
  Lanes8 sh = spread(l.s.row, l.s.step);
  const Lanes8 sh_row = spread(l.s.row_step, l.s.step_step);
  if (surface == Surface::Mixed) {
    Lanes8 wt = spread(l.w.row, l.w.step);
    const Lanes8 wt_row = spread(l.w.row_step, l.w.step_step);
    Coords8 c1(l.fu, l.fv), c2(l.su, l.sv);
    for (uint32_t y = 0; y < GRID_BLOCK; ++y, out += row_pixels) {
      __m128i a_lo, a_hi, b_lo, b_hi;
      gather8(first, c1, a_lo, a_hi);
      gather8(second, c2, b_lo, b_hi);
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
  const bool one = surface == Surface::First;
  const uint32_t* tex = one ? first : second;
  Coords8 c = one ? Coords8(l.fu, l.fv) : Coords8(l.su, l.sv);
  for (uint32_t y = 0; y < GRID_BLOCK; ++y, out += row_pixels) {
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

}  // namespace

void render_sse2(const GridPoint* grid, uint32_t* pixels, const uint32_t* texture, uint32_t row_pixels) {
  for (uint32_t by = 0; by + 1 < grid_size.rows; ++by) {
    for (uint32_t bx = 0; bx + 1 < grid_size.cols; ++bx) {
      const Block b = block_at(grid, bx, by);
      uint32_t* out = pixels + by * GRID_BLOCK * row_pixels + bx * GRID_BLOCK;
      block(b.surface, b.surface == Surface::Dark ? BlockLerps{} : block_lerps(b), texture, b.second, out, row_pixels);
    }
  }
}

}  // namespace grid_detail
