// The three fill routines: rows of pixels for walk_triangle. Inner loops are
// integer only; every pixel advances the values whether or not it passes the
// depth test, so a hidden pixel never shifts its neighbours' values.
#include "render/fill.h"

#include <emmintrin.h>

#include "render/texel_walk.h"
#if SHOW_MMX
#include "platform/platform.h"
#include "render/fill_mmx.h"
#endif

void GouraudFill::span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                       const int32_t* step, const Context&) {
  uint32_t depth = static_cast<uint32_t>(start[0]);
  uint32_t red = static_cast<uint32_t>(start[1]);
  uint32_t green = static_cast<uint32_t>(start[2]);
  uint32_t blue = static_cast<uint32_t>(start[3]);
  for (int32_t i = 0; i < count; ++i) {
    if (depth >= depths[i]) {
      pixels[i] = (red & 0xFF0000) | ((green & 0xFF0000) >> 8) | (blue >> 16);
      depths[i] = depth;
    }
    depth += static_cast<uint32_t>(step[0]);
    red += static_cast<uint32_t>(step[1]);
    green += static_cast<uint32_t>(step[2]);
    blue += static_cast<uint32_t>(step[3]);
  }
}

void EnvmapFill::span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                      const int32_t* step, const Context& context) {
  uint32_t depth = static_cast<uint32_t>(start[0]);
  uint32_t u = static_cast<uint32_t>(start[1]);
  uint32_t v = static_cast<uint32_t>(start[2]);
  // Held locally: the stores below could otherwise alias the context.
  const uint32_t* texture = context.texture;
  for (int32_t i = 0; i < count; ++i) {
    if (depth >= depths[i]) {
      // Bits 16-23 are the 8-bit whole parts: they wrap at 256 texels.
      pixels[i] = texture[((v >> 8) & 0xFF00) | ((u >> 16) & 0xFF)];
      depths[i] = depth;
    }
    depth += static_cast<uint32_t>(step[0]);
    u += static_cast<uint32_t>(step[1]);
    v += static_cast<uint32_t>(step[2]);
  }
}


void textured_span_scalar(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                          const int32_t* step, const TexturedFill::Context& context) {
  TexelWalk texel(start, step, context);
  uint32_t depth = static_cast<uint32_t>(start[0]);
  uint16_t light[3], light_inc[3];  // red, green, blue
  for (int c = 0; c < 3; ++c) {
    light[c] = light_word(start[3 + c]);
    light_inc[c] = light_step(step[3 + c]);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (depth >= depths[i]) {
      const uint32_t t = context.texture[texel.index()];
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const int32_t channel2 = static_cast<int16_t>(2 * ((t >> shift) & 0xFF));
        int32_t value = (channel2 * static_cast<int16_t>(light[c])) >> 16;
        value = value < 0 ? 0 : value > 255 ? 255 : value;
        out |= static_cast<uint32_t>(value) << shift;
      }
      pixels[i] = out;
      depths[i] = depth;
    }
    depth += static_cast<uint32_t>(step[0]);
    texel.advance();
    for (int c = 0; c < 3; ++c) light[c] = static_cast<uint16_t>(light[c] + light_inc[c]);
  }
}

// The three channels at once: the texel's bytes widened to 16-bit lanes
// (blue, green, red, top) and doubled, times the light words (top lane 0)
// as the high half of a signed product, packed back with saturation.
void TexturedFill::span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                        const int32_t* step, const Context& context) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::textured_span(pixels, depths, count, start, step, context);
#endif
  TexelWalk texel(start, step, context);
  uint32_t depth = static_cast<uint32_t>(start[0]);
  const uint32_t depth_step = static_cast<uint32_t>(step[0]);
  __m128i light = _mm_setr_epi16(static_cast<short>(light_word(start[5])),
                                 static_cast<short>(light_word(start[4])),
                                 static_cast<short>(light_word(start[3])), 0, 0, 0, 0, 0);
  const __m128i light_inc = _mm_setr_epi16(static_cast<short>(light_step(step[5])),
                                           static_cast<short>(light_step(step[4])),
                                           static_cast<short>(light_step(step[3])), 0, 0, 0, 0, 0);
  const __m128i zero = _mm_setzero_si128();
  const uint32_t* texture = context.texture;
  for (int32_t i = 0; i < count; ++i) {
    if (depth >= depths[i]) {
      __m128i t = _mm_cvtsi32_si128(static_cast<int>(texture[texel.index()]));
      t = _mm_unpacklo_epi8(t, zero);
      t = _mm_add_epi16(t, t);
      t = _mm_mulhi_epi16(t, light);
      pixels[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
      depths[i] = depth;
    }
    depth += depth_step;
    texel.advance();
    light = _mm_add_epi16(light, light_inc);
  }
}

void fill_gouraud(const Face& face, const Material&) {
  walk_triangle<GouraudFill>(face, GouraudFill::Context{});
}

void fill_envmap(const Face& face, const Material& material) {
  if (material.env_texture == nullptr) return;
  walk_triangle<EnvmapFill>(face, EnvmapFill::Context{material.env_texture});
}

void fill_textured_gouraud(const Face& face, const Material& material) {
  if (material.texture == nullptr || material.tex_log2_width > 8 || material.tex_log2_height > 8) {
    return;
  }
  walk_triangle<TexturedFill>(face, TexturedFill::Context{material.texture, material.tex_log2_width,
                                                          material.tex_log2_height});
}
