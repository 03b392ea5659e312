// Fades, blends and image transfer, pixel by pixel with per-byte
// saturation; the packed loops (image2d/blit_sse2.cpp, where the build has
// them) do whole steps of each run first, with the same bits.
#include "image2d/blit.h"

#include <cstddef>
#include <cstring>

#include "display/ds32.h"
#include "display/pixel.h"
#include "driver/packed.h"
#include "image2d/blit_sse2.h"
#if SHOW_MMX
#include "image2d/blit_mmx.h"
#include "platform/platform.h"
#endif

namespace {

int32_t clamp_level(int32_t level) { return level < 0 ? 0 : level > 32767 ? 32767 : level; }

// A pixel faded to `level` (clamped): blue and red times 2L / 65,536, green
// times (L >> 7) / 256, the top byte 0.
inline uint32_t fade_pixel(uint32_t p, int32_t level) {
  const uint32_t even = 2u * static_cast<uint32_t>(level), green = static_cast<uint32_t>(level >> 7) << 8;
  return byte_scaled(p & 255, even) | byte_scaled((p >> 8) & 255, green) << 8 |
         byte_scaled((p >> 16) & 255, even) << 16;
}

// All four bytes times 2L / 65,536.
inline uint32_t scale_pixel(uint32_t p, int32_t level) {
  const uint32_t factor = 2u * static_cast<uint32_t>(level);
  uint32_t out = 0;
  for (uint32_t s = 0; s < 32; s += 8) out |= byte_scaled((p >> s) & 255, factor) << s;
  return out;
}

// The frame faded in place, then `lift` added to every byte.
void fade_frame(int32_t level, uint8_t lift) {
  level = clamp_level(level);
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::fade_frame(level, lift);
#endif
  uint32_t* p = frame.pixels;
  const uint32_t count = frame.pixel_count;
  uint32_t i = 0;
  if constexpr (CORE_PACKED) i = blit_fade_sse2(p, count, level, lift);
  for (; i < count; ++i) p[i] = pixel_add_saturated(fade_pixel(p[i], level), pixel_grey(lift));
}

int32_t low16(uint32_t corner) { return static_cast<int16_t>(corner & 0xFFFF); }
int32_t high16(uint32_t corner) { return static_cast<int16_t>(corner >> 16); }

// Source index of a 16.16 position (integer part, arithmetic shift).
inline int32_t whole(uint32_t position) { return static_cast<int32_t>(position) >> 16; }

// Columns of the destination handled per pass of blit_scaled_add.
constexpr int32_t BLIT_CHUNK = 512;

// out[i] = srow[columns[i]] with all four bytes scaled.
void scale_samples(uint32_t* out, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::scale_samples(out, srow, columns, n, level);
#endif
  int32_t i = 0;
  if constexpr (CORE_PACKED) i = blit_scale_samples_sse2(out, srow, columns, n, level);
  for (; i < n; ++i) out[i] = scale_pixel(srow[columns[i]], level);
}

// dst[i] += out[i] of scale_samples, saturating, in one pass.
void add_samples(uint32_t* dst, const uint32_t* srow, const int32_t* columns, int32_t n, int32_t level) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::add_samples(dst, srow, columns, n, level);
#endif
  int32_t i = 0;
  if constexpr (CORE_PACKED) i = blit_add_samples_sse2(dst, srow, columns, n, level);
  for (; i < n; ++i) dst[i] = pixel_add_saturated(dst[i], scale_pixel(srow[columns[i]], level));
}

}  // namespace

void image_add(uint32_t* dst, const uint32_t* add, uint32_t count) {
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::add_row(dst, add, static_cast<int32_t>(count));
#endif
  int32_t i = 0;
  if constexpr (CORE_PACKED) i = blit_add_row_sse2(dst, add, static_cast<int32_t>(count));
  for (; uint32_t(i) < count; ++i) dst[i] = pixel_add_saturated(dst[i], add[i]);
}

void frame_fade(int32_t level) { fade_frame(level, 0); }

void frame_fade_white(int32_t level) {
  fade_frame(level, static_cast<uint8_t>(255 - (clamp_level(level) >> 7)));
}

void image_add_faded(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level) {
  level = clamp_level(level);
#if SHOW_MMX
  if (platform_cpu_has_mmx()) return mmx::image_add_faded(src, dst, count, level);
#endif
  uint32_t i = 0;
  if constexpr (CORE_PACKED) i = blit_add_faded_sse2(src, dst, count, level);
  for (; i < count; ++i) dst[i] = pixel_add_saturated(dst[i], fade_pixel(src[i], level));
}

void blit_scaled_add(int32_t level, uint32_t dst_tl, uint32_t dst_br, uint32_t src_tl,
                     uint32_t src_br, const uint32_t* src, uint32_t src_width) {
  int32_t x0 = low16(dst_tl);
  int32_t y0 = high16(dst_tl);
  int32_t x1 = low16(dst_br);
  int32_t y1 = high16(dst_br);
  const int32_t width = x1 - x0;
  const int32_t height = y1 - y0;
  // An empty or inverted rectangle would divide by zero below, or draw
  // nothing after clipping anyway.
  if (width <= 0 || height <= 0 || frame.pixels == nullptr) return;
  // Steps in 16.16; the products need 33 bits before the division, the
  // quotient is kept as the 32-bit step.
  const uint32_t du = static_cast<uint32_t>(int64_t(low16(src_br) - low16(src_tl)) * 65536 / width);
  const uint32_t dv = static_cast<uint32_t>(int64_t(high16(src_br) - high16(src_tl)) * 65536 / height);
  // Positions wrap like the 32-bit registers they model; the integer part
  // and the 16-bit fraction carry into each other exactly.
  uint32_t u = static_cast<uint32_t>(low16(src_tl)) << 16;
  uint32_t v = static_cast<uint32_t>(high16(src_tl)) << 16;
  if (y0 < 0) {
    v += static_cast<uint32_t>(-y0) * dv;
    y0 = 0;
  }
  if (x0 < 0) {
    u += static_cast<uint32_t>(-x0) * du;
    x0 = 0;
  }
  if (y1 > static_cast<int32_t>(frame.height)) y1 = static_cast<int32_t>(frame.height);
  if (x1 > static_cast<int32_t>(frame.width)) x1 = static_cast<int32_t>(frame.width);
  if (y1 <= y0 || x1 <= x0) return;

  // Every destination row walks the same source columns: they are stepped
  // once per chunk of the row. A blit that enlarges vertically shows each
  // source row several times: such a row is scaled once and then added to
  // each destination row that shows it. Same pixels as stepping per pixel.
  level = clamp_level(level);
  const bool rows_repeat = static_cast<int32_t>(dv) > -65536 && static_cast<int32_t>(dv) < 65536;
  int32_t columns[BLIT_CHUNK];
  alignas(16) uint32_t scaled[BLIT_CHUNK];
  for (int32_t cx = x0; cx < x1; cx += BLIT_CHUNK) {
    const int32_t n = x1 - cx < BLIT_CHUNK ? x1 - cx : BLIT_CHUNK;
    uint32_t s = u + static_cast<uint32_t>(cx - x0) * du;
    for (int32_t i = 0; i < n; ++i, s += du) columns[i] = whole(s);
    const uint32_t* scaled_row = nullptr;
    uint32_t t = v;
    for (int32_t y = y0; y < y1; ++y, t += dv) {
      const uint32_t* srow = src + std::ptrdiff_t(whole(t)) * std::ptrdiff_t(src_width);
      if (!rows_repeat) {
        add_samples(frame.row_table[y] + cx, srow, columns, n, level);
        continue;
      }
      if (srow != scaled_row) {
        scale_samples(scaled, srow, columns, n, level);
        scaled_row = srow;
      }
      image_add(frame.row_table[y] + cx, scaled, static_cast<uint32_t>(n));
    }
  }
}

void texture_to_frame(const uint32_t* tex) { texture_to_frame_sized(tex, 256); }

void texture_to_frame_sized(const uint32_t* tex, uint32_t size, uint32_t origin_x) {
  const uint32_t first = (size - origin_x % size) % size;  // the texel column at frame column 0
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint32_t* trow = tex + (y % size) * size;
    uint32_t* row = frame.row_table[y];
    for (uint32_t x = 0, column = first; x < frame.width; column = 0) {
      const uint32_t n = frame.width - x < size - column ? frame.width - x : size - column;
      std::memcpy(row + x, trow + column, n * sizeof(uint32_t));
      x += n;
    }
  }
}
