// A frame the show wrote as PNG, read back for comparisons: pixels
// 0x00RRGGBB, rows without gaps; reads beyond an edge take the edge pixel.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "support/process.h"

struct Image {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  double at(int x, int y, int c) const {
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return double((px[size_t(y) * size_t(w) + size_t(x)] >> (8 * c)) & 255);
  }
};

inline Image load(const std::string& path) {
  Image im;
  const std::string bytes = slurp(path);
  EXPECT_TRUE(png_decode(std::vector<uint8_t>(bytes.begin(), bytes.end()), &im.px, &im.w, &im.h)) << path;
  return im;
}
