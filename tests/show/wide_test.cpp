// The wide show against the 4:3 show, part by part at 1x and 2x. The wide
// frame's middle 320 n columns hold the 4:3 picture: byte for byte where the
// part draws in 2D (the plasma, the logo, the mask, the texts), the same
// view where it casts rays and projects 3D (the points and the projection
// are the same, only their float sums start further out). The columns
// beside it go on from it: no edge where the 4:3 picture ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "show_picture.h"
#include "support/process.h"

namespace {

// PSNR of the 4:3-sized middle of `wide` against `narrow`.
double psnr_middle(const Image& wide, const Image& narrow, int margin) {
  double se = 0;
  for (int y = 0; y < narrow.h; ++y)
    for (int x = 0; x < narrow.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = wide.at(x + margin, y, c) - narrow.at(x, y, c);
        se += d * d;
      }
  const double mse = se / (double(narrow.w) * narrow.h * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Mean absolute step between columns x - 1 and x, over rows and channels.
double column_step(const Image& im, int x) {
  double sum = 0;
  for (int y = 0; y < im.h; ++y)
    for (int c = 0; c < 3; ++c) sum += std::fabs(im.at(x, y, c) - im.at(x - 1, y, c));
  return sum / (double(im.h) * 3);
}

// The largest step across the two edges of the middle against the largest
// step between neighbouring columns elsewhere in the frame.
void expect_no_seam(const Image& im, int margin, int part, int n) {
  double inside = 0;
  for (int x = 1; x < im.w; ++x)
    if (x != margin && x != im.w - margin) inside = std::max(inside, column_step(im, x));
  const double edge = std::max(column_step(im, margin), column_step(im, im.w - margin));
  EXPECT_LE(edge, inside + 0.5) << "part " << part << " at " << n << "x: a seam where the 4:3 picture ends";
}

void compare_at_scale(int n) {
  const std::string dir = "/tmp/wide_test" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/narrow " + dir + "/wide").c_str()), 0);
  const std::string tool = std::string(BIN_DIR) + "/partshots ";
  const std::string scale = std::to_string(n);
  ASSERT_EQ(run_program(tool + scale + " " + dir + "/narrow 32 >/dev/null").status, 0);
  ASSERT_EQ(run_program(tool + "--wide " + scale + " " + dir + "/wide 32 >/dev/null").status, 0);
  const int margin = 56 * n;
  std::printf("%dx  part  PSNR of the middle against 4:3\n", n);
  for (int part = 1; part <= 15; ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "/part%02d.png", part);
    const Image narrow = load(dir + "/narrow" + name), wide = load(dir + "/wide" + name);
    ASSERT_EQ(narrow.w, 320 * n);
    ASSERT_EQ(wide.w, 432 * n);
    ASSERT_EQ(wide.h, narrow.h);
    const double psnr = psnr_middle(wide, narrow, margin);
    std::printf("    %4d  %5.1f\n", part, psnr);
    const bool flat = part <= 4 || part >= 13;
    if (flat)
      EXPECT_EQ(psnr, 99.0) << "part " << part << " at " << n << "x: the middle is not the 4:3 picture";
    else
      EXPECT_GE(psnr, 40.0) << "part " << part << " at " << n << "x";
    expect_no_seam(wide, margin, part, n);
  }
  ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(WideFrame, TheMiddleIsTheFourThirdsPictureAndTheSidesGoOnFromIt) {
  compare_at_scale(1);
  compare_at_scale(2);
}

}  // namespace
