// Texture generator. The noise is rendered by forward differencing in 16.16
// integers: per pixel and octave only additions and one palette entry,
// computed from the index when the palette is the usual pair of ramps and
// looked up otherwise; the time spline is evaluated once per lattice cell.
// The four octaves are walked side by side, one pixel row at a time: each
// turns its row into palette indices, then the row's pixels are summed, so
// every pixel is the same saturated sum as when the octaves are laid over
// the texture one after another, while the row stays in the first-level
// cache. The derived textures are built once in floating
// point, carried in double and rounded to nearest (ties to even) where they
// become integers.
#include "image2d/texture.h"

#include <cmath>
#include <cstring>

#include "display/frame_clock.h"
#include "display/ds32.h"
#include "display/pixel.h"
#include "driver/packed.h"
#include "extender/extender.h"
#include "image2d/blit.h"
#include "image2d/texture_sse2.h"

uint32_t* tex_noise = nullptr;
uint32_t* tex_light = nullptr;
uint32_t* tex_swirl = nullptr;
uint32_t* tex_tint_b = nullptr;
uint32_t* tex_swirl_bump = nullptr;
uint32_t* tex_tint_a = nullptr;
uint32_t* tex_tint_a_bump = nullptr;

uint32_t noise_palette[NOISE_PALETTE_ENTRIES];

// clang-format off
const float COLOR_XFORM_A[16] = {
    0.1f, 1.0f, 0.0f, 10.0f,
    0.0f, 0.2f, 1.0f,  5.0f,
    1.0f, 0.0f, 0.0f, 60.0f,
    0.0f, 0.0f, 0.0f,  1.0f,
};
const float COLOR_XFORM_B[16] = {
    0.1f, 1.1f, 0.1f, 20.0f,
    1.1f, 0.1f, 0.1f, 20.0f,
    0.1f, 0.1f, 1.1f, 20.0f,
    0.0f, 0.0f, 0.0f,  1.0f,
};
// clang-format on

namespace {

using namespace texture_detail;

constexpr uint32_t RNG_SEED = 0x9545EF2A;
constexpr uint32_t RNG_MULTIPLIER = 0x2AF12D77;
constexpr uint32_t GRID_STRIDE = 32;  // noise grid row stride, whatever the lattice

uint32_t rng_state = RNG_SEED;
uint32_t* texture_block = nullptr;
NoiseOctave octaves[NOISE_OCTAVES];

// Per octave: its lattice values (16.16) at the evaluated phase, row stride
// 32 whatever the lattice width.
int32_t noise_grid[NOISE_OCTAVES][GRID_STRIDE * GRID_STRIDE];

// Per octave: the running vertical spline of every lattice column, value and
// its first, second and third forward differences per pixel row. The values
// sit at index 1 .. w with the wrapping neighbours copied around them (index
// 0 holds column w - 1; w + 1 and w + 2 hold columns 0 and 1), so four
// neighbouring columns are one unaligned load.
struct ColumnWalk {
  int32_t value[GRID_STRIDE + 3];
  int32_t d1[GRID_STRIDE];
  int32_t d2[GRID_STRIDE];
  int32_t d3[GRID_STRIDE];
};
ColumnWalk columns[NOISE_OCTAVES];

// The working palette of each octave: noise_palette at the start of the
// frame, halved once more for every further octave.
alignas(16) uint32_t working_palette[NOISE_OCTAVES][NOISE_PALETTE_ENTRIES];
// One pixel row per octave of palette indices less 256, times 128 plus
// fraction bits (see four_spans).
alignas(16) int16_t row_index[NOISE_OCTAVES][TEX_SIZE];

// 126 .. 385 in 16.16: the integer part lands in the palette around its dark
// middle.
float new_control_value() {
  int32_t r = static_cast<int32_t>(rng_next(260)) - 130 + 256;
  return static_cast<float>(r * 65536);
}

void octave_advance(NoiseOctave& o) {
  float* p = o.control_values;
  for (uint32_t c = 0; c < o.cell_count; ++c, p += 4) {
    p[0] = p[1];
    p[1] = p[2];
    p[2] = p[3];
    p[3] = new_control_value();
  }
}

// Catmull-Rom in time for every cell at the octave's phase.
void octave_evaluate(NoiseOctave& o, int32_t* grid) {
  double t = o.phase;
  o.coef_t = static_cast<float>(0.5 * t);
  o.coef_t2 = static_cast<float>(0.5 * t * t);
  o.coef_t3 = static_cast<float>(0.5 * t * t * t);
  const double a = o.coef_t, b = o.coef_t2, c = o.coef_t3;
  const float* p = o.control_values;
  for (uint32_t j = 0; j < o.lattice_h; ++j) {
    for (uint32_t i = 0; i < o.lattice_w; ++i, p += 4) {
      double p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
      double v = p1 + a * (p2 - p0) + b * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) +
                 c * (-p0 + 3.0 * p1 - 3.0 * p2 + p3);
      grid[j * GRID_STRIDE + i] = static_cast<int32_t>(std::lrint(v));
    }
  }
}

struct Differences {
  int32_t d1, d2, d3;
};

// Forward differences of the Catmull-Rom segment between P1 and P2 sampled
// 2^s times. The halving is a logical shift of the 16.16 values; the other
// shifts are arithmetic (towards minus infinity). These truncations are part
// of the picture: it is fixed to the bit, not just to the curve.
Differences spline_differences(int32_t p0, int32_t p1, int32_t p2, int32_t p3, uint32_t s) {
  int32_t q0 = static_cast<int32_t>(static_cast<uint32_t>(p0) >> 1);
  int32_t q1 = static_cast<int32_t>(static_cast<uint32_t>(p1) >> 1);
  int32_t q2 = static_cast<int32_t>(static_cast<uint32_t>(p2) >> 1);
  int32_t q3 = static_cast<int32_t>(static_cast<uint32_t>(p3) >> 1);
  int32_t c1 = q2 - q0;
  int32_t c2 = 2 * q0 - 5 * q1 + 4 * q2 - q3;
  int32_t c3 = 3 * (q1 - q2) - q0 + q3;
  int32_t c2s = c2 >> (2 * s);
  int32_t c3s = (3 * c3) >> (3 * s - 1);
  return {(c1 >> s) + c2s + (c3 >> (3 * s)), 2 * c2s + c3s, c3s};
}


// Palette indices of four neighbouring spans (lattice columns i .. i + 3 of
// one pixel row, cw pixels each), each span the walk value += d1, d1 += d2,
// d2 += d3 from its own start. Only bits 16-24 of a value reach its index
// and the walk is exact modulo 2^32, so it runs shifted up by 7 bits, the
// index in the top nine bits, and starts 2^31 higher: the top 16 bits, as a
// signed number, are then the index less 256 (-256 .. 255) times 128 plus
// fraction bits. left[0] is the column left of the first span.
template <uint32_t cw, int sx>
inline void four_spans(const int32_t* left, int16_t* out) {
  if constexpr (CORE_PACKED) {
    texture_four_spans_sse2<cw, sx>(left, out);
    return;
  }
  for (uint32_t j = 0; j < 4; ++j) {
    const Differences d = spline_differences(left[j], left[j + 1], left[j + 2], left[j + 3], sx);
    uint32_t v = (static_cast<uint32_t>(left[j + 1]) << 7) ^ 0x80000000u;
    uint32_t d1 = static_cast<uint32_t>(d.d1) << 7, d2 = static_cast<uint32_t>(d.d2) << 7;
    const uint32_t d3 = static_cast<uint32_t>(d.d3) << 7;
    for (uint32_t n = 0; n < cw; ++n) {
      out[j * cw + n] = static_cast<int16_t>(static_cast<uint16_t>(v >> 16));
      v += d1;
      d1 += d2;
      d2 += d3;
    }
  }
}

// Pixel row y of octave k (lattice values in noise_grid[k]) as palette
// indices in row_index[k]: bicubic Catmull-Rom over the wrapping lattice
// (sizes are powers of two, so wrapping is a mask). Rows must come in order
// 0 .. 255: the column walk carries over from row to row.
template <uint32_t k>
void octave_row(uint32_t y) {
  constexpr uint32_t w = 4u << k;           // lattice width and height
  constexpr uint32_t cw = TEX_SIZE / w;     // cell size in pixels
  constexpr uint32_t s = 6 - k;              // log2 cw
  ColumnWalk& c = columns[k];
  int32_t* values = c.value + 1;
  if ((y & (cw - 1)) == 0) {
    const uint32_t j = y >> s;
    const int32_t* g = noise_grid[k];
    const int32_t* g0 = g + ((j - 1) & (w - 1)) * GRID_STRIDE;
    const int32_t* g1 = g + j * GRID_STRIDE;
    const int32_t* g2 = g + ((j + 1) & (w - 1)) * GRID_STRIDE;
    const int32_t* g3 = g + ((j + 2) & (w - 1)) * GRID_STRIDE;
    for (uint32_t i = 0; i < w; ++i) {
      Differences d = spline_differences(g0[i], g1[i], g2[i], g3[i], s);
      values[i] = g1[i];
      c.d1[i] = d.d1;
      c.d2[i] = d.d2;
      c.d3[i] = d.d3;
    }
  }
  c.value[0] = values[w - 1];
  values[w] = values[0];
  values[w + 1] = values[1];
  for (uint32_t i = 0; i < w; i += 4) four_spans<cw, static_cast<int>(s)>(c.value + i, row_index[k] + i * cw);
  for (uint32_t i = 0; i < w; ++i) {
    values[i] += c.d1[i];
    c.d1[i] += c.d2[i];
    c.d2[i] += c.d3[i];
  }
}

// The usual palette is two ramps: entry i < 256 is 255 - i and entry
// i >= 256 is i - 256, each in a fixed set of colour bytes. Then an
// octave's entry needs no look-up: its bytes are that ramp value shifted
// down by the octave. Saturating byte sums of non-negative terms are
// min(255, total), so the octaves are summed in 16 bits per byte and
// saturated once.
struct RampBytes {
  bool ramps;       // the palette has that form
  Shows shows[3];   // blue, green, red
};

RampBytes ramp_bytes() {
  RampBytes r{};
  const uint32_t lo = noise_palette[0], hi = noise_palette[NOISE_PALETTE_ENTRIES - 1];
  // Each ramp's 255 end shows its bytes: every one 0 or 255, the top one 0.
  uint32_t lo_unit = 0, hi_unit = 0;
  for (uint32_t b = 0; b < 3; ++b) {
    const uint32_t l = lo >> (8 * b) & 255, h = hi >> (8 * b) & 255;
    if ((l != 0 && l != 255) || (h != 0 && h != 255)) return r;
    lo_unit |= (l & 1) << (8 * b);
    hi_unit |= (h & 1) << (8 * b);
    r.shows[b] = static_cast<Shows>((l & 1) | (h & 1) << 1);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    if (noise_palette[i] != (255 - i) * lo_unit || noise_palette[256 + i] != i * hi_unit) return r;
  }
  r.ramps = true;
  return r;
}

// One octave's ramp value of a pixel: index less 256 (times 128) i, i itself
// on the high ramp, -1 - i on the low, shifted down by the octave.
inline uint32_t ramp_value(int16_t i, uint32_t k) {
  const uint16_t low_ramp = i < 0 ? 0xFFFF : 0;
  return static_cast<uint16_t>(static_cast<uint16_t>(i) ^ low_ramp) >> (7 + k);
}

// One texture row from the octaves' indices when the palette is two ramps:
// each colour byte the sum of the ramps it shows, at most 255.
void noise_row_ramps(const RampBytes& r, uint32_t* out) {
  if constexpr (CORE_PACKED) {
    texture_noise_row_ramps_sse2(row_index, r.shows, out);
    return;
  }
  for (uint32_t x = 0; x < TEX_SIZE; ++x) {
    uint32_t both = 0, high = 0;
    for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
      const int16_t i = row_index[k][x];
      const uint32_t v = ramp_value(i, k);
      both += v;
      if (i >= 0) high += v;
    }
    const uint32_t low = both - high;
    uint32_t pixel = 0;
    for (uint32_t b = 0; b < 3; ++b) {
      const uint32_t sum = (r.shows[b] & SHOWS_LOW ? low : 0) + (r.shows[b] & SHOWS_HIGH ? high : 0);
      pixel |= (sum > 255 ? 255 : sum) << (8 * b);
    }
    out[x] = pixel;
  }
}

// One texture row from the octaves' indices, any palette: octave 0 on black
// (its entry itself), then each further octave added with per-byte
// saturation.
void noise_row_lookup(uint32_t* out) {
  if constexpr (CORE_PACKED) {
    texture_noise_row_lookup_sse2(row_index, working_palette, out);
    return;
  }
  for (uint32_t x = 0; x < TEX_SIZE; ++x) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < NOISE_OCTAVES; ++k)
      sum = pixel_add_saturated(sum, working_palette[k][256 + (row_index[k][x] >> 7)]);
    out[x] = sum;
  }
}



inline uint32_t clamp_byte(float v) {
  long n = std::lrint(v);
  return n < 0 ? 0u : n > 255 ? 255u : static_cast<uint32_t>(n);
}

}  // namespace

uint32_t rng_next(uint32_t n) {
  uint32_t x = rng_state * RNG_MULTIPLIER;
  rng_state = (x >> 17) | (x << 15);
  return static_cast<uint32_t>((static_cast<uint64_t>(rng_state) * n) >> 32);
}

const NoiseOctave& noise_octave(uint32_t k) { return octaves[k]; }

bool texture_set_init() {
  rng_state = RNG_SEED;
  texture_block = static_cast<uint32_t*>(mem_alloc_zeroed(TEX_BYTES * TEX_COUNT));
  if (texture_block == nullptr) return false;
  uint32_t* t = texture_block;
  tex_noise = t;
  tex_light = t + TEX_PIXELS;
  tex_swirl = t + 2 * TEX_PIXELS;
  tex_tint_b = t + 3 * TEX_PIXELS;
  tex_swirl_bump = t + 4 * TEX_PIXELS;
  tex_tint_a = t + 5 * TEX_PIXELS;
  tex_tint_a_bump = t + 6 * TEX_PIXELS;

  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = 255 - i;
    noise_palette[i] = v << 16 | v << 8;
  }
  for (uint32_t i = 256; i < NOISE_PALETTE_ENTRIES; ++i) {
    uint32_t v = i - 256;
    noise_palette[i] = v << 16 | v;
  }

  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    NoiseOctave& o = octaves[k];
    o.phase = 0.0f;
    o.speed = 0.004f * static_cast<float>(1u << k);
    o.lattice_w = o.lattice_h = 4u << k;
    o.cell_count = o.lattice_w * o.lattice_h;
    o.coef_t = o.coef_t2 = o.coef_t3 = 0.0f;
    o.control_values = static_cast<float*>(mem_alloc(16 * o.cell_count));
    if (o.control_values == nullptr) return false;
    for (uint32_t v = 0; v < 4 * o.cell_count; ++v) o.control_values[v] = new_control_value();
  }

  light_map_build();
  return true;
}

void texture_set_release() {
  for (NoiseOctave& o : octaves) mem_release(o.control_values);
  tex_noise = tex_light = tex_swirl = tex_tint_b = nullptr;
  tex_swirl_bump = tex_tint_a = tex_tint_a_bump = nullptr;
  mem_release(texture_block);
}

void noise_render() {
  const RampBytes ramps = ramp_bytes();
  if (!ramps.ramps) std::memcpy(working_palette[0], noise_palette, sizeof working_palette[0]);
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    NoiseOctave& o = octaves[k];
    float x = o.phase + o.speed * frame_delta;
    while (x >= 1.0f) {
      x -= 1.0f;
      octave_advance(o);
    }
    o.phase = x;
    octave_evaluate(o, noise_grid[k]);
    if (!ramps.ramps && k + 1 < NOISE_OCTAVES) {
      for (uint32_t e = 0; e < NOISE_PALETTE_ENTRIES; ++e) {
        working_palette[k + 1][e] = (working_palette[k][e] >> 1) & 0x7F7F7F;
      }
    }
  }
  for (uint32_t y = 0; y < TEX_SIZE; ++y) {
    octave_row<0>(y);
    octave_row<1>(y);
    octave_row<2>(y);
    octave_row<3>(y);
    if (ramps.ramps) {
      noise_row_ramps(ramps, tex_noise + y * TEX_SIZE);
    } else {
      noise_row_lookup(tex_noise + y * TEX_SIZE);
    }
  }
}

void swirl_texture(const uint32_t* src, uint32_t* dst) {
  for (int32_t py = 0; py < 256; ++py) {
    for (int32_t px = 0; px < 256; ++px) {
      int32_t x = px - 128, y = py - 128;
      double r = std::sqrt(static_cast<double>(x * x + y * y));
      if (r <= 127.0) {
        double s = std::sin((127.0 - r) * 0.0122718);
        double theta = 3.0 * s * s;
        double c = std::cos(theta), sn = std::sin(theta);
        double xd = x, yd = y;
        int32_t nx = static_cast<int32_t>(std::lrint(xd * c - yd * sn));
        int32_t ny = static_cast<int32_t>(std::lrint(xd * sn + yd * c));
        x = nx;
        y = ny;
      }
      dst[py * 256 + px] = src[((y + 128) & 255) * 256 + ((x + 128) & 255)];
    }
  }
}

void color_xform_texture(const float* xform, const uint32_t* src, uint32_t* dst) {
  const float* m = xform;
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    double r = (src[n] >> 16) & 255, g = (src[n] >> 8) & 255, b = src[n] & 255;
    // Rounded to float first, as the transformed vector is stored, then to
    // the nearest integer.
    float r2 = static_cast<float>(m[0] * r + m[1] * g + m[2] * b + m[3]);
    float g2 = static_cast<float>(m[4] * r + m[5] * g + m[6] * b + m[7]);
    float b2 = static_cast<float>(m[8] * r + m[9] * g + m[10] * b + m[11]);
    dst[n] = clamp_byte(r2) << 16 | clamp_byte(g2) << 8 | clamp_byte(b2);
  }
}

void bump_light_texture(const uint32_t* src, uint32_t* dst) {
  uint32_t* height = tex_tint_b;
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    double r = (src[n] >> 16) & 255, g = (src[n] >> 8) & 255, b = src[n] & 255;
    height[n] = static_cast<uint32_t>(std::lrint((0.3 * r + 0.59 * g + 0.11 * b) * 5.0));
  }
  uint32_t light[TEX_SIZE];
  for (uint32_t y = 0; y < TEX_SIZE; ++y) {
    for (uint32_t x = 0; x < TEX_SIZE; ++x) {
      uint32_t n = y * TEX_SIZE + x;
      uint32_t h = height[n] & 255;
      uint32_t dx = (h - (height[y * 256 + ((x + 1) & 255)] & 255)) & 255;
      uint32_t dy = (h - (height[((y + 1) & 255) * 256 + x] & 255)) & 255;
      // One 16-bit sum: an x offset past the row's end carries into y.
      uint32_t m = (n + 256 * dy + dx) & 0xFFFF;
      light[x] = (tex_light[m] >> 1) & 0x7F7F7F;
    }
    std::memcpy(dst + y * TEX_SIZE, src + y * TEX_SIZE, sizeof light);
    image_add(dst + y * TEX_SIZE, light, TEX_SIZE);
  }
}

void light_map_build() {
  for (int32_t py = 0; py < 256; ++py) {
    for (int32_t px = 0; px < 256; ++px) {
      int32_t x = px - 128, y = py - 128;
      double r = std::sqrt(static_cast<double>(x * x + y * y));
      uint32_t pixel = 0;
      if (r < 127.0) {
        double w = std::cos(r * 0.0123199);
        double w2 = w * w;
        uint32_t v = static_cast<uint32_t>(std::lrint((w + w2 * w2 * w) * 127.0)) & 255;
        pixel = v << 16 | v << 8 | v;
      }
      tex_light[py * 256 + px] = pixel;
    }
  }
}

void texture_build_derived() {
  noise_render();
  swirl_texture(tex_noise, tex_swirl);
  color_xform_texture(COLOR_XFORM_A, tex_noise, tex_tint_a);
  bump_light_texture(tex_tint_a, tex_tint_a_bump);
  bump_light_texture(tex_swirl, tex_swirl_bump);
  color_xform_texture(COLOR_XFORM_B, tex_noise, tex_tint_b);
}

namespace {

// The noise at n times the resolution: the column and span walks of
// octave_row and four_spans with cells of cw = 256 n / w pixels, for any cw
// (not only powers of two). The walks run in 64-bit words with 24 more
// fraction bits than the 16.16 lattice values, the differences rounded to
// nearest: a cell of 256 steps would otherwise gather the third
// difference's rounding into whole palette steps. Rows must come in order
// from 0. The lattice values stay below 2^26 in magnitude (control values
// 126 .. 385, Catmull-Rom overshooting them by less than a quarter), so the
// walks stay below 2^50 and the differences' doubles hold them exactly.
constexpr int WALK_EXTRA_BITS = SCALED_WALK_EXTRA_BITS;

struct ScaledOctave {
  int64_t value[GRID_STRIDE + 3];
  int64_t d1[GRID_STRIDE], d2[GRID_STRIDE], d3[GRID_STRIDE];
};

struct WideDifferences {
  int64_t d1, d2, d3;
};

// p0..p3 carry WALK_EXTRA_BITS more fraction bits than 16.16.
WideDifferences spline_differences_div(int64_t p0, int64_t p1, int64_t p2, int64_t p3, uint32_t cw) {
  const double q0 = 0.5 * double(p0), q1 = 0.5 * double(p1), q2 = 0.5 * double(p2), q3 = 0.5 * double(p3);
  const double h = 1.0 / cw;
  const double c1 = (q2 - q0) * h;
  const double c2 = (2 * q0 - 5 * q1 + 4 * q2 - q3) * h * h;
  const double c3 = (3 * (q1 - q2) - q0 + q3) * h * h * h;
  return {static_cast<int64_t>(std::llrint(c1 + c2 + c3)), static_cast<int64_t>(std::llrint(2 * c2 + 6 * c3)),
          static_cast<int64_t>(std::llrint(6 * c3))};
}

inline int64_t widened(int32_t v) { return static_cast<int64_t>(v) * (int64_t{1} << WALK_EXTRA_BITS); }

// Octave k's column values for row y: started afresh at each lattice row,
// with the wrapping neighbours copied around them as in ColumnWalk.
void scaled_columns(uint32_t k, uint32_t cw, uint32_t y, ScaledOctave& c) {
  const uint32_t w = 4u << k;
  int64_t* values = c.value + 1;
  if (y % cw == 0) {
    const uint32_t j = y / cw;
    const int32_t* g = noise_grid[k];
    const int32_t* g0 = g + ((j - 1) & (w - 1)) * GRID_STRIDE;
    const int32_t* g1 = g + j * GRID_STRIDE;
    const int32_t* g2 = g + ((j + 1) & (w - 1)) * GRID_STRIDE;
    const int32_t* g3 = g + ((j + 2) & (w - 1)) * GRID_STRIDE;
    for (uint32_t i = 0; i < w; ++i) {
      const WideDifferences d =
          spline_differences_div(widened(g0[i]), widened(g1[i]), widened(g2[i]), widened(g3[i]), cw);
      values[i] = widened(g1[i]);
      c.d1[i] = d.d1;
      c.d2[i] = d.d2;
      c.d3[i] = d.d3;
    }
  }
  c.value[0] = values[w - 1];
  values[w] = values[0];
  values[w + 1] = values[1];
}

// The column values one pixel row further down.
void scaled_columns_step(uint32_t k, ScaledOctave& c) {
  int64_t* values = c.value + 1;
  for (uint32_t i = 0; i < (4u << k); ++i) {
    values[i] += c.d1[i];
    c.d1[i] += c.d2[i];
    c.d2[i] += c.d3[i];
  }
}

// The packed rows: per octave its indices less 256 (times 128), as
// row_index at 1x, summed without look-ups when the palette is two ramps.
[[maybe_unused]] alignas(16) int16_t scaled_row_index[NOISE_OCTAVES][TEX_SIZE * NOISE_MAX_SCALE];

// Palette indices of one pixel row of octave k: packed into
// scaled_row_index[k]; plain (0 .. 511) into the octave's row of `index`,
// rows of `size`.
void scaled_spans(uint32_t k, uint32_t cw, const ScaledOctave& c, uint32_t* index, uint32_t size) {
  if constexpr (CORE_PACKED) {
    texture_scaled_spans_sse2(c.value, 4u << k, cw, scaled_row_index[k]);
    return;
  }
  for (uint32_t i = 0; i < (4u << k); ++i) {
    const int64_t* left = c.value + i;
    const WideDifferences d = spline_differences_div(left[0], left[1], left[2], left[3], cw);
    int64_t v = left[1], d1 = d.d1, d2 = d.d2;
    uint32_t* out = index + k * size + i * cw;
    for (uint32_t x = 0; x < cw; ++x) {
      out[x] = static_cast<uint32_t>(v >> (16 + WALK_EXTRA_BITS)) & 511;
      v += d1;
      d1 += d2;
      d2 += d.d3;
    }
  }
}

// One texture row from the octaves' indices: packed from scaled_row_index
// (through the ramps when the palette is two), plain by look-up.
void scaled_row(uint32_t size, [[maybe_unused]] const RampBytes& ramps, const uint32_t* index, uint32_t* row) {
  if constexpr (CORE_PACKED) {
    const int16_t* const indices[NOISE_OCTAVES] = {scaled_row_index[0], scaled_row_index[1],
                                                   scaled_row_index[2], scaled_row_index[3]};
    if (ramps.ramps)
      texture_noise_rows_ramps_sse2(indices, size, ramps.shows, row);
    else
      texture_noise_rows_lookup_sse2(indices, size, working_palette, row);
    return;
  }
  for (uint32_t x = 0; x < size; ++x) {
    uint32_t p = working_palette[0][index[x]];
    for (uint32_t k = 1; k < NOISE_OCTAVES; ++k) p = pixel_add_saturated(p, working_palette[k][index[k * size + x]]);
    row[x] = p;
  }
}

template <typename RowAt>
bool render_scaled(uint32_t n, uint32_t rows, RowAt row_at) {
  if (n < 1 || n > NOISE_MAX_SCALE) return false;
  const uint32_t size = TEX_SIZE * n;
  uint32_t* index = CORE_PACKED ? nullptr : static_cast<uint32_t*>(mem_alloc(NOISE_OCTAVES * size * 4));
  ScaledOctave* walks = static_cast<ScaledOctave*>(mem_alloc(NOISE_OCTAVES * sizeof(ScaledOctave)));
  if ((!CORE_PACKED && index == nullptr) || walks == nullptr) {
    mem_release(index);
    mem_release(walks);
    return false;
  }
  // The octaves advance and the palettes halve as in noise_render.
  std::memcpy(working_palette[0], noise_palette, sizeof working_palette[0]);
  for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
    NoiseOctave& o = octaves[k];
    float x = o.phase + o.speed * frame_delta;
    while (x >= 1.0f) {
      x -= 1.0f;
      octave_advance(o);
    }
    o.phase = x;
    octave_evaluate(o, noise_grid[k]);
    if (k + 1 < NOISE_OCTAVES) {
      for (uint32_t e = 0; e < NOISE_PALETTE_ENTRIES; ++e) {
        working_palette[k + 1][e] = (working_palette[k][e] >> 1) & 0x7F7F7F;
      }
    }
  }
  const RampBytes ramps = ramp_bytes();
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t k = 0; k < NOISE_OCTAVES; ++k) {
      const uint32_t cw = size / (4u << k);
      scaled_columns(k, cw, y, walks[k]);
      scaled_spans(k, cw, walks[k], index, size);
      scaled_columns_step(k, walks[k]);
    }
    scaled_row(size, ramps, index, row_at(y));
  }
  mem_release(walks);
  mem_release(index);
  return true;
}

}  // namespace

bool noise_render_scaled(uint32_t n, uint32_t* out) {
  return render_scaled(n, TEX_SIZE * n, [=](uint32_t y) { return out + y * TEX_SIZE * n; });
}

bool noise_render_scaled_to_frame(uint32_t n, uint32_t origin_x) {
  const uint32_t size = TEX_SIZE * n;
  if (n < 1 || n > NOISE_MAX_SCALE || frame.pixels == nullptr || frame.row_table == nullptr ||
      frame.height > size)
    return false;
  // The texture's column 0 at frame column o, its whole row beside it.
  const uint32_t o = origin_x % size;
  if (frame.width < o + size) return false;
  // Each row is completed across the frame while it is still in the cache:
  // left of o the texture's last columns, which the row holds at o + size
  // less o; right of it the row again.
  auto complete = [size, o](uint32_t y) {
    uint32_t* row = frame.row_table[y];
    std::memcpy(row, row + size, o * sizeof(uint32_t));
    for (uint32_t x = o + size; x < frame.width; x += size)
      std::memcpy(row + x, row + o, (frame.width - x < size ? frame.width - x : size) * sizeof(uint32_t));
  };
  uint32_t last = 0;
  const bool drawn = render_scaled(n, frame.height, [&](uint32_t y) {
    if (y > 0) complete(y - 1);
    last = y;
    return frame.row_table[y] + o;
  });
  if (drawn && frame.height > 0) complete(last);
  return drawn;
}
