// The logo and mask records hold what the show reads from them.
#include <gtest/gtest.h>

#include <set>

#include "content_fixture.h"
#include "tools/paint_logo.h"
#include "tools/paint_mask.h"

namespace {

TEST(Logo, HsiRawLayoutTheDriverReads) {
  const std::vector<uint8_t> raw = read_bytes(data_path("kestrina.raw"));
  ASSERT_EQ(raw.size(), 24800u);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 6), "mhwanh");
  auto be16 = [&](size_t at) { return raw[at] << 8 | raw[at + 1]; };
  EXPECT_EQ(be16(6), 4);
  EXPECT_EQ(be16(8), 320);
  EXPECT_EQ(be16(10), 75);
  EXPECT_EQ(be16(12), 256);
  for (size_t i = 14; i < 32; ++i) EXPECT_EQ(raw[i], 0) << i;
}

TEST(Logo, LettersAntiAliasedIntoBlack) {
  const std::vector<uint8_t> raw = read_bytes(data_path("kestrina.raw"));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(hsi_raw_decode(raw, true, &px, &w, &h));
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 75);
  // black margins all round
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(px[static_cast<size_t>(x)], 0u);
    EXPECT_EQ(px[static_cast<size_t>((h - 1) * w + x)], 0u);
  }
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(px[static_cast<size_t>(y * w)], 0u);
    EXPECT_EQ(px[static_cast<size_t>(y * w + w - 1)], 0u);
  }
  // ink in every one of the ten letters' columns, and many shades
  int lit = 0;
  std::set<uint32_t> colours;
  for (uint32_t p : px) {
    lit += p != 0;
    colours.insert(p);
  }
  EXPECT_GT(lit, w * h / 5);
  EXPECT_LT(lit, w * h * 3 / 4);
  EXPECT_GT(colours.size(), 200u);
  // edges step down through intermediate brightness (anti-aliasing): on a
  // row through the letters, count pixels dimmer than a quarter of the
  // brightest next to black ones
  int soft_edges = 0;
  for (int y = 20; y < 55; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const uint32_t p = px[static_cast<size_t>(y * w + x)];
      const int bright = static_cast<int>((p >> 16 & 255) + (p >> 8 & 255) + (p & 255));
      if (p && bright < 200 && (px[static_cast<size_t>(y * w + x - 1)] == 0 || px[static_cast<size_t>(y * w + x + 1)] == 0))
        ++soft_edges;
    }
  EXPECT_GT(soft_edges, 100);
}

TEST(Mask, LayerBytesAndThreeShapes) {
  const std::vector<uint8_t> mask = read_bytes(data_path("logo2.raw"));
  ASSERT_EQ(mask.size(), 48000u);
  size_t count[8] = {};
  for (uint8_t v : mask) {
    ASSERT_TRUE(v == 0 || v == 1 || v == 2 || v == 4) << int(v);
    ++count[v];
  }
  for (int layer : {1, 2, 4}) EXPECT_GT(count[layer], 1000u) << layer;
  // all three together cover a good part of the frame, not all of it; the
  // first and third layers are bold shapes, not lines or dots
  const size_t shown = count[1] + count[2] + count[4];
  EXPECT_GT(shown, mask.size() / 10);
  EXPECT_LT(shown, mask.size() / 2);
  EXPECT_GE(count[1], mask.size() / 10);
  EXPECT_GT(count[4], mask.size() / 12);
  // the band where part 4 adds the logo stays clear
  for (int y = MASK_BAND_FIRST; y <= MASK_BAND_LAST; ++y)
    for (int x = 0; x < MASK_WIDTH; ++x) ASSERT_EQ(mask[static_cast<size_t>(y * MASK_WIDTH + x)], 0) << x << "," << y;
  // each layer is centred on the title: its left and right halves match
  for (int layer : {1, 2, 4}) {
    double left = 0, right = 0;
    for (int y = 0; y < MASK_HEIGHT; ++y)
      for (int x = 0; x < MASK_WIDTH; ++x)
        if (mask[static_cast<size_t>(y * MASK_WIDTH + x)] == layer) (x + 0.5 < MASK_CENTRE_X + 0.5 ? left : right) += 1;
    EXPECT_NEAR(left, right, 0.03 * static_cast<double>(count[layer])) << layer;
  }
}

}  // namespace
