// Fades, blends and image transfer on 0x00RRGGBB images (the frame buffer's
// format). A level 0-32,767 stands for level / 32,768; a byte v scaled by a
// level is (2 * v * level) >> 16, so 32,767 gives v - 1 for every v >= 1.
// Levels outside 0-32,767 are clamped into that range.
#pragma once
#include <cstdint>

// Rectangle corners are packed into one word: y in the high 16 bits, x in
// the low 16 bits, both signed. Top-left inclusive, bottom-right exclusive.
constexpr uint32_t corner_pack(int32_t x, int32_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16 | static_cast<uint16_t>(x);
}

// dst[i] += add[i] for i < count, every byte saturating at 255.
void image_add(uint32_t* dst, const uint32_t* add, uint32_t count);
// Every frame pixel: blue and red scaled by the level; green times
// (level >> 7), shifted right by 8 (an 8-bit factor, so green can differ by
// one from the red and blue formula); top byte 0.
void frame_fade(int32_t level);
// frame_fade, then 255 - (level >> 7) added with saturation to all four
// bytes: level 0 gives white, 32,767 the plain fade.
void frame_fade_white(int32_t level);
// dst[i] += src[i] faded as in frame_fade, per byte with saturation, for
// `count` pixels (the destination's top byte is kept). REQUIRES: both ranges
// valid; they may be the same range but must not otherwise overlap.
void image_add_faded(const uint32_t* src, uint32_t* dst, uint32_t count, int32_t level);
// Stretches the source rectangle [src_tl, src_br) of the image `src` (rows of
// src_width pixels) over the destination rectangle [dst_tl, dst_br) of the
// frame by nearest sampling with exact 16.16 stepping; all four bytes of each
// sample are scaled by the level and added with saturation. The destination
// is clipped to the frame; an empty rectangle, or one wholly outside the
// frame, draws nothing. REQUIRES: every source position the stepping reaches
// lies inside the source image.
void blit_scaled_add(int32_t level, uint32_t dst_tl, uint32_t dst_br, uint32_t src_tl,
                     uint32_t src_br, const uint32_t* src, uint32_t src_width);
// Fills the frame with a 256 x 256 texture: frame row y shows texture row y,
// columns 0-255 and then 0-63 again (the texture repeats horizontally; rows
// 240-255 are not used). Frames of another size are tiled the same way.
void texture_to_frame(const uint32_t* tex);
// The same for a square texture of `size` x `size` pixels (size >= 1), with
// texture column 0 at frame column `origin_x` (the columns left of it show
// the texture's last ones): frame pixel (x, y) is texel ((x - origin_x) mod
// size, y mod size).
void texture_to_frame_sized(const uint32_t* tex, uint32_t size, uint32_t origin_x = 0);
