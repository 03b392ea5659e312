// The show at render scale 2 against scale 1, part by part: the same picture
// (the 2x frame averaged over 2 x 2 blocks matches the 1x frame) and a finer
// one (more energy above a 3 x 3 blur than the 1x frame enlarged).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "show_picture.h"
#include "support/process.h"

namespace {

// PSNR of a (2w x 2h) averaged over 2 x 2 blocks against b (w x h).
double psnr_reduced(const Image& a, const Image& b) {
  double se = 0;
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double m = (a.at(2 * x, 2 * y, c) + a.at(2 * x + 1, 2 * y, c) + a.at(2 * x, 2 * y + 1, c) +
                          a.at(2 * x + 1, 2 * y + 1, c)) / 4.0;
        se += (m - b.at(x, y, c)) * (m - b.at(x, y, c));
      }
  const double mse = se / (double(b.w) * b.h * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// b (w x h) enlarged twice, bilinear between pixel centres (edges clamped).
Image enlarged(const Image& b) {
  Image e;
  e.w = 2 * b.w;
  e.h = 2 * b.h;
  e.px.resize(size_t(e.w) * size_t(e.h));
  for (int y = 0; y < e.h; ++y)
    for (int x = 0; x < e.w; ++x) {
      const double sx = (x + 0.5) / 2 - 0.5, sy = (y + 0.5) / 2 - 0.5;
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      uint32_t p = 0;
      for (int c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * b.at(x0, y0, c) + fx * b.at(x0 + 1, y0, c)) +
                         fy * ((1 - fx) * b.at(x0, y0 + 1, c) + fx * b.at(x0 + 1, y0 + 1, c));
        p |= uint32_t(std::lrint(v)) << (8 * c);
      }
      e.px[size_t(y) * size_t(e.w) + size_t(x)] = p;
    }
  return e;
}

// Mean squared difference from the 3 x 3 box blur: the picture's finest detail.
double high_frequency(const Image& a) {
  double sum = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c) {
        double blur = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) blur += a.at(x + dx, y + dy, c);
        const double d = a.at(x, y, c) - blur / 9.0;
        sum += d * d;
      }
  return sum / (double(a.w) * a.h * 3);
}

TEST(RenderScale, EveryPartAtTwiceTheResolutionIsTheSamePictureFiner) {
  const std::string dir = "/tmp/render_scale_test" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/1 " + dir + "/2").c_str()), 0);
  // The 32nd frame of each part: the fading parts (7, 9, 12) are still lit
  // and the plasma of part 13 has come out of the white.
  const std::string tool = std::string(BIN_DIR) + "/partshots ";
  ASSERT_EQ(run_program(tool + "1 " + dir + "/1 32 >/dev/null").status, 0);
  ASSERT_EQ(run_program(tool + "2 " + dir + "/2 32 >/dev/null").status, 0);
  std::printf("part  PSNR(2x reduced vs 1x)  detail 2x  detail 1x enlarged\n");
  for (int part = 2; part <= 14; ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "/part%02d.png", part);
    const Image one = load(dir + "/1" + name), two = load(dir + "/2" + name);
    ASSERT_EQ(one.w, 320);
    ASSERT_EQ(one.h, 240);
    ASSERT_EQ(two.w, 640);
    ASSERT_EQ(two.h, 480);
    const double psnr = psnr_reduced(two, one);
    const double fine = high_frequency(two), coarse = high_frequency(enlarged(one));
    std::printf("%4d  %22.1f  %9.2f  %18.2f\n", part, psnr, fine, coarse);
    EXPECT_GE(psnr, 24.0) << "part " << part;
    EXPECT_GT(fine, coarse) << "part " << part;
  }
  ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace

// Every scale starts the show, 4:3 and wide: its frame-sized buffers must
// fit the heap and the card's memory the host sizes for it (a show that
// cannot start ends quietly, with nothing hashed).
TEST(RenderScale, EveryScaleStartsTheShow) {
  for (const std::string frame : {"", " --wide"})
    for (int n = 1; n <= 4; ++n) {
      const std::string file = "/tmp/render_scale_start" + std::to_string(getpid()) + ".hashes";
      const std::string command = std::string(BIN_DIR) + "/demo --headless --render-scale " + std::to_string(n) +
                                  frame + " --frames 3 --hashes " + file + " >/dev/null";
      EXPECT_EQ(run_program(command).status, 0) << n << frame;
      const std::string hashes = slurp(file);
      std::remove(file.c_str());
      int frames = 0;
      for (size_t at = 0; (at = hashes.find('\n', at)) != std::string::npos; ++at) ++frames;
      EXPECT_EQ(frames, 4) << "render scale " << n << frame << ": three frames and the sound line";
    }
}
