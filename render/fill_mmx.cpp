// The textured row, one pixel a register: the texel's four bytes widened to
// 16-bit lanes (blue, green, red, top) and doubled, times the light words
// (top lane 0) as the high half of a signed product, packed back with
// saturation: the same operations as the SSE2 row, on half the width.
#include "render/fill_mmx.h"

#include <mmintrin.h>

#include "render/textured_span.h"

namespace mmx {

void textured_span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start, const int32_t* step,
                   const TexturedFill::Context& context) {
  TexelWalk texel(start, step, context);
  uint32_t depth = static_cast<uint32_t>(start[0]);
  const uint32_t depth_step = static_cast<uint32_t>(step[0]);
  __m64 light = _mm_set_pi16(0, static_cast<short>(light_word(start[3])), static_cast<short>(light_word(start[4])),
                             static_cast<short>(light_word(start[5])));
  const __m64 light_inc = _mm_set_pi16(0, static_cast<short>(light_step(step[3])),
                                       static_cast<short>(light_step(step[4])), static_cast<short>(light_step(step[5])));
  const __m64 zero = _mm_setzero_si64();
  const uint32_t* texture = context.texture;
  for (int32_t i = 0; i < count; ++i) {
    if (depth >= depths[i]) {
      __m64 t = _mm_unpacklo_pi8(_mm_cvtsi32_si64(static_cast<int>(texture[texel.index()])), zero);
      t = _mm_mulhi_pi16(_mm_add_pi16(t, t), light);
      pixels[i] = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(t, t)));
      depths[i] = depth;
    }
    depth += depth_step;
    texel.advance();
    light = _mm_add_pi16(light, light_inc);
  }
  _mm_empty();
}

}  // namespace mmx
