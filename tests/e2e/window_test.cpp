// The window back end under a virtual X server: the window opens, frames are
// paced by the display's refresh, and the program leaves cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace {

TEST(DemoWindow, OpensAndPacesFramesAtTheDisplayRate) {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  // The X and D-Bus client libraries, loaded and unloaded at run time, keep
  // allocations past exit that a leak checker cannot attribute; leaks of our
  // own code are caught by the tests that run headless.
  std::string cmd = "ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 1024x768x24' " +
                    std::string(BIN_DIR) + "/demo --frames 60";
  auto t0 = std::chrono::steady_clock::now();
  ProgramRun r = run_program(cmd);
  const std::string& out = r.out;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("running headless"), std::string::npos) << out;
  EXPECT_NE(out.find("Thank you for watching"), std::string::npos) << out;
  // 60 frames at the virtual screen's 60 Hz take about a second, not less.
  EXPECT_GT(seconds, 0.9) << out;
}

}  // namespace
