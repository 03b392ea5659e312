// The logo painter: the word KESTRINAVO as a bevelled chrome logo, 320 x 75
// pixels with a 256-colour palette, written as the HSI raw image
// "kestrina.raw" (header fields big-endian, palette at byte 32, pixel
// indices at byte 800). Plain arithmetic only, so the bytes never change.
#pragma once
#include <cstdint>
#include <vector>

constexpr int LOGO_WIDTH = 320;
constexpr int LOGO_HEIGHT = 75;
constexpr int HSI_PALETTE_OFFSET = 32;
constexpr int HSI_PIXEL_OFFSET = 800;
constexpr int HSI_SIZE = HSI_PIXEL_OFFSET + LOGO_WIDTH * LOGO_HEIGHT;  // 24,800

// The logo in true colour (0x00RRGGBB), before the palette is chosen. At
// `scale` n the same letters, bevel and light at n times the resolution
// (320 n x 75 n), for the show's finer render scales.
std::vector<uint32_t> paint_logo_rgb(int scale = 1);
// The finished record bytes.
std::vector<uint8_t> paint_logo_raw(int scale = 1);
// Wraps pixels and a palette (entries as R, G, B bytes in file order) into
// an HSI raw image.
std::vector<uint8_t> hsi_raw_encode(int width, int height, const std::vector<uint8_t>& palette_rgb,
                                    const std::vector<uint8_t>& indices);
// Decodes an HSI raw image into 0x00RRGGBB pixels, reading the palette bytes
// in the order the driver converts them (file byte 0 -> blue ... see
// logo conversion): `as_driver` gives the pixels the show puts on screen,
// otherwise the bytes are taken as R, G, B.
bool hsi_raw_decode(const std::vector<uint8_t>& raw, bool as_driver, std::vector<uint32_t>* pixels,
                    int* width, int* height);
