// Texture generator. The noise is rendered by forward differencing in 16.16
// integers: per pixel only additions, one palette lookup and a saturating
// add; the time spline is evaluated once per lattice cell. The derived
// textures are built once in floating point, carried in double and rounded
// to nearest (ties to even) where they become integers.
#include "image2d/texture.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "display/frame_clock.h"
#include "extender/extender.h"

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

constexpr uint32_t RNG_SEED = 0x9545EF2A;
constexpr uint32_t RNG_MULTIPLIER = 0x2AF12D77;
constexpr uint32_t GRID_STRIDE = 32;  // noise grid row stride, whatever the lattice

uint32_t rng_state = RNG_SEED;
uint32_t* texture_block = nullptr;
NoiseOctave octaves[NOISE_OCTAVES];

// The current octave's lattice values (16.16) at the evaluated phase.
int32_t noise_grid[GRID_STRIDE * GRID_STRIDE];
// Running vertical spline of every lattice column: value and its first,
// second and third forward differences per pixel row.
int32_t column_value[GRID_STRIDE];
int32_t column_d1[GRID_STRIDE];
int32_t column_d2[GRID_STRIDE];
int32_t column_d3[GRID_STRIDE];
// noise_palette at the start of the frame, halved after every octave.
uint32_t working_palette[NOISE_PALETTE_ENTRIES];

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
void octave_evaluate(NoiseOctave& o) {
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
      noise_grid[j * GRID_STRIDE + i] = static_cast<int32_t>(std::lrint(v));
    }
  }
}

struct Differences {
  int32_t d1, d2, d3;
};

// Forward differences of the Catmull-Rom segment between P1 and P2 sampled
// 2^s times. The halving is a logical shift of the 16.16 values; the other
// shifts are arithmetic (towards minus infinity), as in the original integer
// scheme, so the picture is fixed to the bit.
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

uint32_t log2_of(uint32_t power_of_two) {
  uint32_t s = 0;
  while ((1u << s) < power_of_two) ++s;
  return s;
}

// One cell-wide span of a pixel row: cw pixels from value, four at a time
// (cw >= 8). The four indices are stepped in scalar order; the saturating add
// is done on four pixels at once.
inline void render_span(uint32_t* out, uint32_t cw, int32_t value, Differences d,
                        const uint32_t* palette) {
  for (uint32_t p = 0; p < cw; p += 4) {
    uint32_t e[4];
    for (uint32_t k = 0; k < 4; ++k) {
      e[k] = palette[(value >> 16) & 511];
      value += d.d1;
      d.d1 += d.d2;
      d.d2 += d.d3;
    }
    __m128i add = _mm_setr_epi32(static_cast<int>(e[0]), static_cast<int>(e[1]),
                                 static_cast<int>(e[2]), static_cast<int>(e[3]));
    __m128i* px = reinterpret_cast<__m128i*>(out + p);
    _mm_storeu_si128(px, _mm_adds_epu8(_mm_loadu_si128(px), add));
  }
}

// Adds one octave (lattice values in noise_grid) into tex_noise through the
// working palette: bicubic Catmull-Rom over the wrapping lattice.
void octave_render(const NoiseOctave& o) {
  const uint32_t w = o.lattice_w, h = o.lattice_h;
  const uint32_t cw = TEX_SIZE / w, ch = TEX_SIZE / h;
  const uint32_t s = log2_of(ch), sx = log2_of(cw);
  uint32_t* row = tex_noise;
  for (uint32_t j = 0; j < h; ++j) {
    const int32_t* g0 = noise_grid + ((j + h - 1) % h) * GRID_STRIDE;
    const int32_t* g1 = noise_grid + j * GRID_STRIDE;
    const int32_t* g2 = noise_grid + ((j + 1) % h) * GRID_STRIDE;
    const int32_t* g3 = noise_grid + ((j + 2) % h) * GRID_STRIDE;
    for (uint32_t i = 0; i < w; ++i) {
      Differences d = spline_differences(g0[i], g1[i], g2[i], g3[i], s);
      column_value[i] = g1[i];
      column_d1[i] = d.d1;
      column_d2[i] = d.d2;
      column_d3[i] = d.d3;
    }
    for (uint32_t r = 0; r < ch; ++r, row += TEX_SIZE) {
      for (uint32_t i = 0; i < w; ++i) {
        int32_t q0 = column_value[(i + w - 1) % w];
        int32_t q1 = column_value[i];
        int32_t q2 = column_value[(i + 1) % w];
        int32_t q3 = column_value[(i + 2) % w];
        render_span(row + i * cw, cw, q1, spline_differences(q0, q1, q2, q3, sx),
                    working_palette);
      }
      for (uint32_t i = 0; i < w; ++i) {
        column_value[i] += column_d1[i];
        column_d1[i] += column_d2[i];
        column_d2[i] += column_d3[i];
      }
    }
  }
}

inline uint32_t add_saturated(uint32_t a, uint32_t b) {
  __m128i sum = _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(a)),
                              _mm_cvtsi32_si128(static_cast<int>(b)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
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
  for (NoiseOctave& o : octaves) {
    float* values = o.control_values;
    o.control_values = nullptr;
    mem_free(values);
  }
  uint32_t* block = texture_block;
  texture_block = nullptr;
  tex_noise = tex_light = tex_swirl = tex_tint_b = nullptr;
  tex_swirl_bump = tex_tint_a = tex_tint_a_bump = nullptr;
  mem_free(block);
}

void noise_render() {
  std::memset(tex_noise, 0, TEX_BYTES);
  std::memcpy(working_palette, noise_palette, sizeof working_palette);
  for (NoiseOctave& o : octaves) {
    float x = o.phase + o.speed * frame_delta;
    while (x >= 1.0f) {
      x -= 1.0f;
      octave_advance(o);
    }
    o.phase = x;
    octave_evaluate(o);
    octave_render(o);
    for (uint32_t& e : working_palette) e = (e >> 1) & 0x7F7F7F;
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
  for (uint32_t n = 0; n < TEX_PIXELS; ++n) {
    uint32_t x = n & 255, y = n >> 8;
    uint32_t h = height[n] & 255;
    uint32_t dx = (h - (height[y * 256 + ((x + 1) & 255)] & 255)) & 255;
    uint32_t dy = (h - (height[((y + 1) & 255) * 256 + x] & 255)) & 255;
    // One 16-bit sum: an x offset past the row's end carries into y.
    uint32_t m = (n + 256 * dy + dx) & 0xFFFF;
    uint32_t light = (tex_light[m] >> 1) & 0x7F7F7F;
    dst[n] = add_saturated(src[n], light);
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
