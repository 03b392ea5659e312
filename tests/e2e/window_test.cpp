// The window back end under a virtual X server: the window opens, frames are
// paced by the display's refresh, and the program leaves cleanly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

bool have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(DemoWindow, OpensAndPacesFramesAtTheDisplayRate) {
  if (!have("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  // The X and D-Bus client libraries, loaded and unloaded at run time, keep
  // allocations past exit that a leak checker cannot attribute; leaks of our
  // own code are caught by the tests that run headless.
  std::string cmd = "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 1024x768x24' " +
                    std::string(BIN_DIR) + "/demo --frames 60 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  EXPECT_EQ(out.find("running headless"), std::string::npos) << out;
  EXPECT_NE(out.find("Thank you for watching"), std::string::npos) << out;
  // 60 frames at the virtual screen's 60 Hz take about a second, not less.
  EXPECT_GT(seconds, 0.9) << out;
}

}  // namespace
