// Plain scalar versions of the 2D imaging routines, written straight from
// their definitions, one pixel and one byte at a time. The packed routines
// must match them bit for bit.
#pragma once
#include <cstdint>
#include <vector>

#include "image2d/font_data.h"

namespace oracle {

inline uint32_t byte_of(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }

// (2 * v * level) >> 16
inline uint32_t scale(uint32_t v, int32_t level) { return (2 * v * uint32_t(level)) >> 16; }

inline uint32_t add_saturating(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t s = byte_of(a, i) + byte_of(b, i);
    out |= (s > 255 ? 255 : s) << (8 * i);
  }
  return out;
}

// Blue and red by the 15-bit level, green by the 8-bit factor, top byte 0.
inline uint32_t fade(uint32_t p, int32_t level) {
  const uint32_t b = scale(byte_of(p, 0), level);
  const uint32_t g = (byte_of(p, 1) * uint32_t(level >> 7)) >> 8;
  const uint32_t r = scale(byte_of(p, 2), level);
  return r << 16 | g << 8 | b;
}

inline uint32_t fade_white(uint32_t p, int32_t level) {
  const uint32_t a = 255 - uint32_t(level >> 7);
  return add_saturating(fade(p, level), a * 0x01010101u);
}

// All four bytes by the 15-bit level.
inline uint32_t scale_all(uint32_t p, int32_t level) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) out |= scale(byte_of(p, i), level) << (8 * i);
  return out;
}

// The stretch blit as a pixel index plus a 16-bit fraction whose carry moves
// the index, on a width x height frame.
inline void blit_scaled_add(std::vector<uint32_t>& frame, int32_t width, int32_t height,
                            int32_t level, uint32_t dst_tl, uint32_t dst_br, uint32_t src_tl,
                            uint32_t src_br, const uint32_t* src, uint32_t src_width) {
  auto lo = [](uint32_t c) { return int32_t(int16_t(c & 0xFFFF)); };
  auto hi = [](uint32_t c) { return int32_t(int16_t(c >> 16)); };
  int32_t x0 = lo(dst_tl), y0 = hi(dst_tl), x1 = lo(dst_br), y1 = hi(dst_br);
  const int32_t w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  const int32_t du = int32_t(int64_t(lo(src_br) - lo(src_tl)) * 65536 / w);
  const int32_t dv = int32_t(int64_t(hi(src_br) - hi(src_tl)) * 65536 / h);
  struct Pos {
    int64_t index;
    uint32_t fraction;
    void add(int64_t step) {  // step in 16.16
      const int64_t sum = int64_t(fraction) + (step & 0xFFFF);
      index += (step >> 16) + (sum >> 16);
      fraction = uint32_t(sum & 0xFFFF);
    }
  };
  Pos u{lo(src_tl), 0}, v{hi(src_tl), 0};
  if (y0 < 0) {
    v.add(int64_t(-y0) * dv);
    y0 = 0;
  }
  if (x0 < 0) {
    u.add(int64_t(-x0) * du);
    x0 = 0;
  }
  y1 = y1 < height ? y1 : height;
  x1 = x1 < width ? x1 : width;
  if (y1 - y0 <= 0 || x1 - x0 <= 0) return;
  for (int32_t y = y0; y < y1; ++y) {
    Pos s = u;
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t p = src[v.index * int64_t(src_width) + s.index];
      uint32_t& d = frame[size_t(y) * size_t(width) + size_t(x)];
      d = add_saturating(d, scale_all(p, level));
      s.add(du);
    }
    v.add(dv);
  }
}

// One glyph cell at (x, y) of a width x height frame, pixels outside skipped.
inline void glyph(std::vector<uint32_t>& frame, int32_t width, int32_t height, int64_t x,
                  int64_t y, uint32_t code, bool additive, uint32_t shift) {
  if (code <= FONT_FIRST_CODE || code > FONT_LAST_CODE) return;
  const uint8_t* cell = text_font.glyphs[code - FONT_FIRST_CODE];
  for (int32_t r = 0; r < int32_t(FONT_GLYPH_HEIGHT); ++r) {
    for (int32_t c = 0; c < int32_t(FONT_GLYPH_WIDTH); ++c) {
      const int64_t px = x + c, py = y + r;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      const uint32_t v = cell[r * int32_t(FONT_GLYPH_WIDTH) + c];
      uint32_t& d = frame[size_t(py) * size_t(width) + size_t(px)];
      if (!additive) {
        if (v != 0) d = v * 0x01010101u;
      } else {
        d = add_saturating(d, (shift >= 8 ? 0 : v >> shift) * 0x01010101u);
      }
    }
  }
}

// Pen positions as wide integers: tests start pens near the 32-bit limits.
inline void print(std::vector<uint32_t>& frame, int32_t width, int32_t height, int64_t x,
                  int64_t y, const char* text, bool additive, uint32_t shift) {
  for (; *text; ++text) {
    if (*text == '\n') {
      x = 0;
      y += 20;
      continue;
    }
    glyph(frame, width, height, x, y, uint8_t(*text), additive, shift);
    x += 12;
  }
}

}  // namespace oracle
