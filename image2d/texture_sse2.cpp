// The noise generator's packed loops. The four spans of texture_four_spans_sse2
// run one per lane, with the spline's differences computed four at a time;
// every eight steps the four lanes are transposed, so the top halves land in
// pixel order. At the finer scales the walks are exact modulo 2^64, two
// spans to a register, and leave through the same transposition. The ramp
// rows sum the octaves in 16 bits per byte and saturate once.
#include "image2d/texture_sse2.h"

#include <emmintrin.h>

using namespace texture_detail;

namespace {

// Eight steps of four spans: pair[m] holds steps 2m (low halves) and
// 2m + 1 (high halves) of spans 0-3, one per lane; transposed, each span's
// eight indices go to out + span * cw.
inline void store_eight_steps(const __m128i* pair, int16_t* out, uint32_t cw) {
  const __m128i t01 = _mm_unpacklo_epi32(pair[0], pair[1]);
  const __m128i t23 = _mm_unpacklo_epi32(pair[2], pair[3]);
  const __m128i u01 = _mm_unpackhi_epi32(pair[0], pair[1]);
  const __m128i u23 = _mm_unpackhi_epi32(pair[2], pair[3]);
  _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(t01, t23));
  _mm_store_si128(reinterpret_cast<__m128i*>(out + cw), _mm_unpackhi_epi64(t01, t23));
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 2 * cw), _mm_unpacklo_epi64(u01, u23));
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 3 * cw), _mm_unpackhi_epi64(u01, u23));
}

}  // namespace

// Palette indices of four neighbouring spans (lattice columns i .. i + 3 of
// one pixel row, cw pixels each), one span per lane: each lane runs the
// scalar walk value += d1, d1 += d2, d2 += d3 from the span's own start,
// with spline_differences computed four at a time. Only bits 16-24 of a
// value reach its index and the walk is exact modulo 2^32, so the walk runs
// shifted up by 7 bits, the index in the top nine bits, and starts 2^31
// higher: the top 16 bits, shifted down arithmetically by 7, are then the
// index less 256 (-256 .. 255). Every eight steps the four lanes are
// transposed, so the top halves land in pixel order.
template <uint32_t cw, int sx>
void texture_four_spans_sse2(const int32_t* left, int16_t* out) {
  // left[0] is the column left of the first span.
  __m128i q1v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 1));
  __m128i q0 = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left)), 1);
  __m128i q1 = _mm_srli_epi32(q1v, 1);
  __m128i q2 = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 2)), 1);
  __m128i q3 = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 3)), 1);
  __m128i c1 = _mm_sub_epi32(q2, q0);
  // 2 q0 - 5 q1 + 4 q2 - q3
  __m128i c2 = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(q0, 1), _mm_slli_epi32(q2, 2)),
                             _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(q1, 2), q1), q3));
  // 3 (q1 - q2) - q0 + q3
  __m128i q12 = _mm_sub_epi32(q1, q2);
  __m128i c3 = _mm_add_epi32(_mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(q12, 1), q12), q0), q3);
  __m128i c2s = _mm_srai_epi32(c2, 2 * sx);
  __m128i c3s = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(c3, 1), c3), 3 * sx - 1);
  __m128i v = _mm_xor_si128(_mm_slli_epi32(q1v, 7), _mm_set1_epi32(INT32_MIN));
  __m128i d1 = _mm_slli_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(c1, sx), c2s), _mm_srai_epi32(c3, 3 * sx)), 7);
  __m128i d2 = _mm_slli_epi32(_mm_add_epi32(_mm_slli_epi32(c2s, 1), c3s), 7);
  const __m128i d3 = _mm_slli_epi32(c3s, 7);
  for (uint32_t n = 0; n < cw; n += 8) {
    // pair[m]: the top halves of steps 2m and 2m + 1 of each span, the even
    // one low.
    const __m128i top = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    __m128i pair[4];
    for (__m128i& p : pair) {
      __m128i even = _mm_srli_epi32(v, 16);
      v = _mm_add_epi32(v, d1);
      d1 = _mm_add_epi32(d1, d2);
      d2 = _mm_add_epi32(d2, d3);
      p = _mm_or_si128(even, _mm_and_si128(v, top));
      v = _mm_add_epi32(v, d1);
      d1 = _mm_add_epi32(d1, d2);
      d2 = _mm_add_epi32(d2, d3);
    }
    store_eight_steps(pair, out + n, cw);
  }
}

template void texture_four_spans_sse2<64, 6>(const int32_t*, int16_t*);
template void texture_four_spans_sse2<32, 5>(const int32_t*, int16_t*);
template void texture_four_spans_sse2<16, 4>(const int32_t*, int16_t*);
template void texture_four_spans_sse2<8, 3>(const int32_t*, int16_t*);

namespace {

// Eight neighbouring pixels of one octave: its ramp value added to the
// running sums, of both ramps and of the high ramp alone.
template <int k>
inline void add_ramp(const int16_t* index, __m128i& both, __m128i& high) {
  const __m128i i = _mm_load_si128(reinterpret_cast<const __m128i*>(index));
  // Index less 256 (times 128): i itself on the high ramp, -1 - i (= ~i)
  // on the low, where ~ also turns the fraction bits below into ones that
  // the shift drops.
  const __m128i low_ramp = _mm_srai_epi16(i, 15);
  const __m128i v = _mm_srli_epi16(_mm_xor_si128(i, low_ramp), 7 + k);
  both = _mm_add_epi16(both, v);
  high = _mm_add_epi16(high, _mm_andnot_si128(low_ramp, v));
}

// One colour byte's sums: fixed for the palettes the show uses, masked for
// any other.
template <Shows fixed>
inline __m128i byte_sum(__m128i low, __m128i high, __m128i both, Shows shows) {
  if constexpr (fixed == SHOWS_LOW) return low;
  if constexpr (fixed == SHOWS_HIGH) return high;
  if constexpr (fixed == SHOWS_BOTH) return both;
  const __m128i low_mask = _mm_set1_epi16(static_cast<int16_t>(shows & SHOWS_LOW ? 0xFFFF : 0));
  const __m128i high_mask = _mm_set1_epi16(static_cast<int16_t>(shows & SHOWS_HIGH ? 0xFFFF : 0));
  return _mm_add_epi16(_mm_and_si128(low, low_mask), _mm_and_si128(high, high_mask));
}

// One texture row from the octaves' indices when the palette is two ramps;
// SHOWS_NONE in a template argument means the byte is taken from r.
template <Shows blue, Shows green, Shows red>
void noise_row_ramps(const int16_t* const* row_index, uint32_t count, const Shows* shows, uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t x = 0; x < count; x += 8) {
    __m128i both = zero, high = zero;
    add_ramp<0>(row_index[0] + x, both, high);
    add_ramp<1>(row_index[1] + x, both, high);
    add_ramp<2>(row_index[2] + x, both, high);
    add_ramp<3>(row_index[3] + x, both, high);
    const __m128i low = _mm_sub_epi16(both, high);
    // Bytes blue 0..7, green 0..7 and red 0..7, zeros: interleaved twice
    // into blue, green, red, 0 per pixel.
    const __m128i blue_green = _mm_packus_epi16(byte_sum<blue>(low, high, both, shows[0]),
                                                byte_sum<green>(low, high, both, shows[1]));
    const __m128i red_zero = _mm_packus_epi16(byte_sum<red>(low, high, both, shows[2]), zero);
    const __m128i blue_red = _mm_unpacklo_epi8(blue_green, red_zero);
    const __m128i green_zero = _mm_unpackhi_epi8(blue_green, red_zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(blue_red, green_zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi8(blue_red, green_zero));
  }
}

}  // namespace

// The usual palette (low ramp yellow, high magenta), the same with red and
// green exchanged, or any other ramps.
void texture_noise_rows_ramps_sse2(const int16_t* const* rows, uint32_t count, const Shows* shows, uint32_t* out) {
  const Shows b = shows[0], g = shows[1], red = shows[2];
  if (b == SHOWS_HIGH && g == SHOWS_LOW && red == SHOWS_BOTH)
    noise_row_ramps<SHOWS_HIGH, SHOWS_LOW, SHOWS_BOTH>(rows, count, shows, out);
  else if (b == SHOWS_HIGH && g == SHOWS_BOTH && red == SHOWS_LOW)
    noise_row_ramps<SHOWS_HIGH, SHOWS_BOTH, SHOWS_LOW>(rows, count, shows, out);
  else
    noise_row_ramps<SHOWS_NONE, SHOWS_NONE, SHOWS_NONE>(rows, count, shows, out);
}

void texture_noise_row_ramps_sse2(const int16_t (*index)[TEX_SIZE], const Shows* shows, uint32_t* out) {
  const int16_t* const rows[NOISE_OCTAVES] = {index[0], index[1], index[2], index[3]};
  texture_noise_rows_ramps_sse2(rows, TEX_SIZE, shows, out);
}

// One texture row from the octaves' indices, any palette: octave 0 on black
// (its entry itself), then each further octave added with per-byte
// saturation.
void texture_noise_rows_lookup_sse2(const int16_t* const* rows, uint32_t count,
                                    const uint32_t (*working_palette)[NOISE_PALETTE_ENTRIES], uint32_t* out) {
  for (uint32_t x = 0; x < count; x += 4) {
    __m128i sum = _mm_setzero_si128();
    for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
      const uint32_t* palette = working_palette[k];
      const uint32_t* p = palette + 256;
      const int16_t* i = rows[k] + x;
      sum = _mm_adds_epu8(sum, _mm_setr_epi32(static_cast<int>(p[i[0] >> 7]), static_cast<int>(p[i[1] >> 7]),
                                              static_cast<int>(p[i[2] >> 7]), static_cast<int>(p[i[3] >> 7])));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), sum);
  }
}

void texture_noise_row_lookup_sse2(const int16_t (*index)[TEX_SIZE],
                                   const uint32_t (*working_palette)[NOISE_PALETTE_ENTRIES], uint32_t* out) {
  const int16_t* const rows[NOISE_OCTAVES] = {index[0], index[1], index[2], index[3]};
  texture_noise_rows_lookup_sse2(rows, TEX_SIZE, working_palette, out);
}

namespace {

// Two int64 lanes as doubles, each rounded once as a conversion rounds: the
// high halves (signed) times 2^32 and the low halves (unsigned) are exact,
// so only their sum rounds.
inline __m128d to_double(__m128i v) {
  const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 3, 1))),
                                  _mm_set1_pd(4294967296.0));
  const __m128i low_signed = _mm_xor_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 0, 2, 0)), _mm_set1_epi32(INT32_MIN));
  const __m128d low = _mm_add_pd(_mm_cvtepi32_pd(low_signed), _mm_set1_pd(2147483648.0));
  return _mm_add_pd(high, low);
}

// Two doubles below 2^51 in magnitude rounded to the nearest integer (ties to
// even, as llrint does): added to 1.5 * 2^52 they land where one unit is the
// last mantissa bit, so the sum's bits less those of 1.5 * 2^52 are the
// integer.
inline __m128i round_to_int64(__m128d v) {
  const __m128d magic = _mm_set1_pd(6755399441055744.0);
  return _mm_sub_epi64(_mm_castpd_si128(_mm_add_pd(v, magic)), _mm_castpd_si128(magic));
}

// The forward differences of two neighbouring spans (lanes), from the halved
// column values q0 .. q3, with the plain path's operations in its order:
// c1 = (q2 - q0) h, c2 = (2 q0 - 5 q1 + 4 q2 - q3) h h,
// c3 = (3 (q1 - q2) - q0 + q3) h h h, then c1 + c2 + c3, 2 c2 + 6 c3, 6 c3.
struct PairDifferences {
  __m128i d1, d2, d3;
};

PairDifferences pair_differences(__m128d q0, __m128d q1, __m128d q2, __m128d q3, __m128d h) {
  const __m128d two = _mm_set1_pd(2.0), three = _mm_set1_pd(3.0);
  const __m128d c1 = _mm_mul_pd(_mm_sub_pd(q2, q0), h);
  __m128d c2 = _mm_sub_pd(_mm_mul_pd(two, q0), _mm_mul_pd(_mm_set1_pd(5.0), q1));
  c2 = _mm_sub_pd(_mm_add_pd(c2, _mm_mul_pd(_mm_set1_pd(4.0), q2)), q3);
  c2 = _mm_mul_pd(_mm_mul_pd(c2, h), h);
  __m128d c3 = _mm_sub_pd(_mm_mul_pd(three, _mm_sub_pd(q1, q2)), q0);
  c3 = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(c3, q3), h), h), h);
  const __m128d six_c3 = _mm_mul_pd(_mm_set1_pd(6.0), c3);
  return {round_to_int64(_mm_add_pd(_mm_add_pd(c1, c2), c3)),
          round_to_int64(_mm_add_pd(_mm_mul_pd(two, c2), six_c3)), round_to_int64(six_c3)};
}

}  // namespace

// Four spans at a time, two per register of 64-bit lanes. The walk runs
// exact modulo 2^64 shifted up by 15 bits and 2^63 higher, so the top 16
// bits of a lane are the index less 256 (times 128, plus fraction bits):
// the high halves of both registers together are laid out as the 1x walk's
// four lanes, and leave as it does, transposed every eight steps.
void texture_scaled_spans_sse2(const int64_t* left, uint32_t w, uint32_t cw, int16_t* out) {
  constexpr int SHIFT = 15;
  const __m128d h = _mm_set1_pd(1.0 / cw);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i bias = _mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0);
  const __m128i top = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  // Column values, halved, as doubles: q(i) for lanes i, i + 1.
  auto q = [&](uint32_t i) {
    return _mm_mul_pd(half, to_double(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i))));
  };
  for (uint32_t i = 0; i < w; i += 4, out += 4 * cw) {
    const PairDifferences a = pair_differences(q(i), q(i + 1), q(i + 2), q(i + 3), h);
    const PairDifferences b = pair_differences(q(i + 2), q(i + 3), q(i + 4), q(i + 5), h);
    __m128i va = _mm_xor_si128(_mm_slli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i + 1)), SHIFT),
                               bias);
    __m128i vb = _mm_xor_si128(_mm_slli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i + 3)), SHIFT),
                               bias);
    __m128i d1a = _mm_slli_epi64(a.d1, SHIFT), d2a = _mm_slli_epi64(a.d2, SHIFT);
    __m128i d1b = _mm_slli_epi64(b.d1, SHIFT), d2b = _mm_slli_epi64(b.d2, SHIFT);
    const __m128i d3a = _mm_slli_epi64(a.d3, SHIFT), d3b = _mm_slli_epi64(b.d3, SHIFT);
    // The high halves of the four lanes, span order.
    auto highs = [&] {
      return _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(va), _mm_castsi128_ps(vb), _MM_SHUFFLE(3, 1, 3, 1)));
    };
    auto step = [&] {
      va = _mm_add_epi64(va, d1a);
      d1a = _mm_add_epi64(d1a, d2a);
      d2a = _mm_add_epi64(d2a, d3a);
      vb = _mm_add_epi64(vb, d1b);
      d1b = _mm_add_epi64(d1b, d2b);
      d2b = _mm_add_epi64(d2b, d3b);
    };
    for (uint32_t n = 0; n < cw; n += 8) {
      __m128i pair[4];
      for (__m128i& p : pair) {
        const __m128i even = _mm_srli_epi32(highs(), 16);
        step();
        p = _mm_or_si128(even, _mm_and_si128(highs(), top));
        step();
      }
      store_eight_steps(pair, out + n, cw);
    }
  }
}
