// The three fill routines: rows of pixels for walk_triangle. Inner loops are
// integer only; every pixel advances the values whether or not it passes the
// depth test, so a hidden pixel never shifts its neighbours' values.
#include "render/fill.h"

#include "driver/packed.h"
#include "render/textured_span.h"
#if SHOW_MMX
#include "render/fill_mmx.h"
#include "platform/platform.h"
#endif

// Each colour is 16.16, so the whole part sits in bits 16-23. For red 0x00C88000 (200.5), the mask
// keeps 0xC80000, giving a red byte of 200. Green moves down 8 bits to bits 8-15, and blue moves
// down 16 bits to bits 0-7.
void GouraudFill::span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                       const int32_t* step, const Context&) {
  uint32_t depth = static_cast<uint32_t>(start[0]);
  uint32_t red = static_cast<uint32_t>(start[1]);
  uint32_t green = static_cast<uint32_t>(start[2]);
  uint32_t blue = static_cast<uint32_t>(start[3]);
  for (int32_t i = 0; i < count; ++i) {
    // Depths are reciprocal, so larger means nearer. Equal passes, so a later triangle at the same
    // depth overwrites.
    if (depth >= depths[i]) {
      pixels[i] = (red & 0xFF0000) | ((green & 0xFF0000) >> 8) | (blue >> 16);
      depths[i] = depth;
    }
    // The steps are added as unsigned, so negative gradients wrap modulo 2^32 instead of
    // overflowing.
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
      // TexelWalk gives v * width + u, with both coordinates wrapped to the texture's size.
      const uint32_t t = context.texture[texel.index()];
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const int32_t channel2 = static_cast<int16_t>(2 * ((t >> shift) & 0xFF));
        // The doubled channel (0-510) and the light word both fit in int16. For channel 255 and
        // colour 254.0, the light word is 32512, and 510 * 32512 >> 16 gives 253.
        int32_t value = (channel2 * static_cast<int16_t>(light[c])) >> 16;
        // The light word read as signed goes negative once its increments carry it past 0x7FFF.
        // The clamp then gives the same 0 or 255 as the packed saturation.
        value = value < 0 ? 0 : value > 255 ? 255 : value;
        out |= static_cast<uint32_t>(value) << shift;
      }
      pixels[i] = out;
      depths[i] = depth;
    }
    depth += static_cast<uint32_t>(step[0]);
    texel.advance();
    // The 16-bit adds wrap modulo 2^16, as the packed rows' lane adds do.
    for (int c = 0; c < 3; ++c) light[c] = static_cast<uint16_t>(light[c] + light_inc[c]);
  }
}

void TexturedFill::span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                        const int32_t* step, const Context& context) {
#if SHOW_MMX
  // This is a run-time check, made before the compile-time choice below.
  if (platform_cpu_has_mmx()) return mmx::textured_span(pixels, depths, count, start, step, context);
#endif
  if constexpr (CORE_PACKED)
    textured_span_sse2(pixels, depths, count, start, step, context);
  else
    textured_span_scalar(pixels, depths, count, start, step, context);
}

void fill_gouraud(const Face& face, const Material&) {
  walk_triangle<GouraudFill>(face, GouraudFill::Context{});
}

void fill_envmap(const Face& face, const Material& material) {
  // Without an environment texture, the face is not drawn.
  if (material.env_texture == nullptr) return;
  walk_triangle<EnvmapFill>(face, EnvmapFill::Context{material.env_texture});
}

void fill_textured_gouraud(const Face& face, const Material& material) {
  // Sides of at most 256 keep 16 + log2_width + log2_height at 32 or below, which is the range
  // TexelWalk's masks handle.
  if (material.texture == nullptr || material.tex_log2_width > 8 || material.tex_log2_height > 8) {
    return;
  }
  walk_triangle<TexturedFill>(face, TexturedFill::Context{material.texture, material.tex_log2_width,
                                                          material.tex_log2_height});
}
