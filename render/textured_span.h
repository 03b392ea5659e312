// The textured span's walk, shared by its plain path (render/fill.cpp) and
// its packed ones (render/fill_sse2.cpp with SHOW_PACKED, render/fill_mmx.cpp).
#pragma once
#include <cstdint>

#include "render/fill.h"

// Texel addressing of one textured row: u in the low 16 + lw bits, v shifted
// above it, so one OR and one shift give v * width + u; the masks make the
// texture repeat both ways.
struct TexelWalk {
  uint32_t u, v;    // u & umask, (v & vmask) << lw
  uint32_t du, dv;  // per pixel (dv already << lw)
  uint32_t umask;   // 2^(16+lw) - 1
  uint32_t vkeep;   // bits 16+lw .. 16+lw+lh-1
  uint32_t vwrap;   // 2^(16+lw+lh) - 1, all bits at 32

  TexelWalk(const int32_t* start, const int32_t* step, const TexturedFill::Context& c) {
    const uint32_t lw = c.log2_width;
    const uint32_t lh = c.log2_height;
    umask = (1u << (16 + lw)) - 1;
    const uint32_t vmask = (1u << (16 + lh)) - 1;
    vkeep = ((1u << lh) - 1) << (16 + lw);
    vwrap = 16 + lw + lh >= 32 ? 0xFFFFFFFFu : (1u << (16 + lw + lh)) - 1;
    u = static_cast<uint32_t>(start[1]) & umask;
    v = (static_cast<uint32_t>(start[2]) & vmask) << lw;
    du = static_cast<uint32_t>(step[1]);
    dv = static_cast<uint32_t>(step[2]) << lw;
  }
  uint32_t index() const { return ((v & vkeep) | u) >> 16; }
  void advance() {
    u = (u + du) & umask;
    v = (v + dv) & vwrap;
  }
};

// Light word of a channel: the colour with 7 fractional bits.
inline uint16_t light_word(int32_t colour) {
  return static_cast<uint16_t>((static_cast<uint32_t>(colour) >> 9) & 0x7FFF);
}
inline uint16_t light_step(int32_t gradient) { return static_cast<uint16_t>(gradient >> 9); }

// The packed span: the same pixels as textured_span_scalar.
void textured_span_sse2(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                        const int32_t* step, const TexturedFill::Context& context);
