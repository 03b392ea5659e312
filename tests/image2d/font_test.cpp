// The committed font table: its layout rules, and that the generator makes
// it again byte for byte where FreeType and the DejaVu font are installed.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "image2d/font_data.h"

namespace {

const uint8_t* cell(char ch) { return text_font.glyphs[uint8_t(ch) - FONT_FIRST_CODE]; }

// The dark outline around every letter; the letter's own pixels are brighter.
constexpr uint8_t OUTLINE = 8;

// First and last rows and columns with ink (any non-zero intensity, or with
// `body` only the letter's own pixels); -1 when blank.
struct Extent {
  int top = -1, bottom = -1, left = -1, right = -1;
};
Extent extent(const uint8_t* c, bool body = false) {
  Extent e;
  for (int r = 0; r < 24; ++r) {
    for (int x = 0; x < 16; ++x) {
      if (c[r * 16 + x] <= (body ? OUTLINE : 0)) continue;
      if (e.top < 0) e.top = r;
      e.bottom = r;
      e.left = e.left < 0 || x < e.left ? x : e.left;
      e.right = x > e.right ? x : e.right;
    }
  }
  return e;
}

bool row_without_body(const uint8_t* c, int r) {
  for (int x = 0; x < 16; ++x)
    if (c[r * 16 + x] > OUTLINE) return false;
  return true;
}

TEST(Font, HeaderAndCellSet) {
  EXPECT_EQ(text_font.glyph_width, 16u);
  EXPECT_EQ(text_font.glyph_height, 24u);
  EXPECT_EQ(text_font.glyph_size, 384u);
  EXPECT_EQ(text_font.reserved, 0u);
  const std::string drawn = "!,.0123456789:?ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (uint32_t code = FONT_FIRST_CODE; code <= FONT_LAST_CODE; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    const Extent e = extent(text_font.glyphs[code - FONT_FIRST_CODE]);
    if (drawn.find(char(code)) == std::string::npos) {
      EXPECT_EQ(e.top, -1);
      continue;
    }
    ASSERT_GE(e.top, 0);
    EXPECT_GE(e.left, 1);
    EXPECT_LE(e.right, 13);
  }
}

TEST(Font, LowercaseLetterformsOnTheBaseline) {
  // Letters without descender end on row 18, those with one on row 22, their
  // outline reaching row 23.
  for (char ch : std::string("ABCDEFHIKLMNORSTUVWXZ")) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(extent(cell(ch), true).bottom, 18);
  }
  for (char ch : std::string("GJPQY")) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(extent(cell(ch), true).bottom, 22);
    EXPECT_EQ(extent(cell(ch)).bottom, 23);
  }
  // Ascenders from row 1; x-height letters start well below (lowercase).
  for (char ch : std::string("BDHKL")) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(extent(cell(ch), true).top, 1);
  }
  for (char ch : std::string("ACEMNORSUVWXZ")) {
    SCOPED_TRACE(ch);
    EXPECT_GE(extent(cell(ch), true).top, 5);
  }
  // i and j carry a dot above the stem, with a row between.
  for (char ch : std::string("IJ")) {
    SCOPED_TRACE(ch);
    const uint8_t* c = cell(ch);
    EXPECT_EQ(extent(c, true).top, 1);
    bool gap = false;
    for (int r = 2; r < 8; ++r) gap = gap || row_without_body(c, r);
    EXPECT_TRUE(gap);
  }
  // Digits stand on the baseline.
  for (char ch : std::string("0123456789")) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(extent(cell(ch), true).bottom, 18);
    EXPECT_LE(extent(cell(ch), true).top, 2);
  }
}

// Drawn solid over a bright picture, a letter keeps a clean dark rim: every
// pixel of the letter has ink on all eight sides, and the ink that is not
// the letter is the outline's one dark level, right next to the letter.
TEST(Font, EveryLetterHasAOnePixelDarkOutline) {
  for (char ch : std::string("!,.0123456789:?ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    SCOPED_TRACE(ch);
    const uint8_t* c = cell(ch);
    int rim = 0;
    for (int r = 0; r < 24; ++r)
      for (int x = 0; x < 16; ++x) {
        const uint8_t v = c[r * 16 + x];
        bool next_to_body = false, closed = true;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dx = -1; dx <= 1; ++dx) {
            const int rr = r + dr, xx = x + dx;
            const uint8_t n = rr < 0 || rr > 23 || xx < 0 || xx > 15 ? 0 : c[rr * 16 + xx];
            next_to_body = next_to_body || n > OUTLINE;
            closed = closed && n != 0;
          }
        if (v > OUTLINE) {
          EXPECT_TRUE(closed) << "open edge at " << x << "," << r;
        } else if (v != 0) {
          EXPECT_EQ(v, OUTLINE) << x << "," << r;
          EXPECT_TRUE(next_to_body) << "outline away from the letter at " << x << "," << r;
          ++rim;
        }
      }
    EXPECT_GT(rim, 8);
  }
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Font, GeneratorRemakesTheCommittedTable) {
  const std::string tool = std::string(BIN_DIR) + "/fontgen";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("font_data_" + std::to_string(::getpid()) + ".cpp")).string();
  const int status = std::system((tool + " " + out + " 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "fontgen cannot rasterise here (FreeType or DejaVu missing)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string made = read_all(out);
  std::filesystem::remove(out);
  const std::string committed = read_all(std::string(SOURCE_DIR) + "/image2d/font_data.cpp");
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(made == committed) << "image2d/font_data.cpp differs from what tools/fontgen makes";
}

// The finer render scales' fonts: the same cells at n x, so a scale-n cell
// averaged over n x n blocks stays close to the 1x cell.
TEST(Font, GeneratorRemakesTheCommittedScaledFonts) {
  const std::string tool = std::string(BIN_DIR) + "/fontgen";
  for (int n = 2; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string name = "font-" + std::to_string(n) + "x.raw";
    const std::string out = (std::filesystem::temp_directory_path() /
                             (std::to_string(::getpid()) + name)).string();
    const int status = std::system((tool + " --scale " + std::to_string(n) + " " + out + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "fontgen cannot rasterise here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string made = read_all(out);
    std::filesystem::remove(out);
    const std::string committed = read_all(std::string(SOURCE_DIR) + "/data/" + name);
    ASSERT_EQ(committed.size(), size_t(FONT_CELLS) * FONT_GLYPH_SIZE * n * n);
    EXPECT_TRUE(made == committed) << "data/" << name << " differs: build/bin/fontgen --scale " << n
                                   << " data/" << name;
    double worst = 0;
    const int gw = FONT_GLYPH_WIDTH * n;
    for (uint32_t k = 0; k < FONT_CELLS; ++k) {
      double se = 0;
      for (uint32_t y = 0; y < FONT_GLYPH_HEIGHT; ++y)
        for (uint32_t x = 0; x < FONT_GLYPH_WIDTH; ++x) {
          double sum = 0;
          for (int dy = 0; dy < n; ++dy)
            for (int dx = 0; dx < n; ++dx)
              sum += uint8_t(committed[k * FONT_GLYPH_SIZE * n * n + (y * n + dy) * gw + x * n + dx]);
          const double d = sum / (n * n) - text_font.glyphs[k][y * FONT_GLYPH_WIDTH + x];
          se += d * d;
        }
      const double rms = std::sqrt(se / FONT_GLYPH_SIZE);
      worst = rms > worst ? rms : worst;
    }
    EXPECT_LT(worst, 40.0) << "a cell at " << n << "x is not the 1x cell";
  }
}

}  // namespace
