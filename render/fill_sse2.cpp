// The textured span, packed: the three channels of a pixel at once.
#include "render/textured_span.h"

#include <emmintrin.h>

// The three channels at once: the texel's bytes widened to 16-bit lanes
// (blue, green, red, top) and doubled, times the light words (top lane 0)
// as the high half of a signed product, packed back with saturation.
void textured_span_sse2(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                        const int32_t* step, const TexturedFill::Context& context) {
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
