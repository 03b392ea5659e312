// The program as a user runs it: a child process, its output and exit code.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

ProgramRun run(const std::string& args) {
  return run_program(std::string(BIN_DIR) + "/demo " + args, false);
}

TEST(DemoProgram, HeadlessRunPrintsBannersAndClosingLineInOrder) {
  ProgramRun r = run("--headless --frames 60");
  EXPECT_EQ(r.status, 0);
  size_t ext = r.out.find("Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo\r\n");
  size_t disp = r.out.find("Display System 32bpp v0.9 by Vask / Kestrinavo\r\n");
  size_t bye = r.out.find("Thank you for watching another ZOT production (party ver.).\n\r");
  ASSERT_NE(ext, std::string::npos) << r.out;
  ASSERT_NE(disp, std::string::npos) << r.out;
  ASSERT_NE(bye, std::string::npos) << r.out;
  EXPECT_EQ(ext, 0u);
  EXPECT_LT(ext, disp);
  EXPECT_LT(disp, bye);
  EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

TEST(DemoProgram, UsageAndUnknownFlags) {
  ProgramRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: demo"), std::string::npos);
  EXPECT_EQ(run("--no-such-flag").status, 2);
  EXPECT_EQ(run("--frames").status, 2);
  EXPECT_EQ(run("--scale 0").status, 2);
}

TEST(DemoProgram, HeadlessFramesAreTheSameOnEveryRun) {
  std::string a = "/tmp/demo_frames_a", b = "/tmp/demo_frames_b";
  ASSERT_EQ(std::system(("rm -rf " + a + " " + b).c_str()), 0);
  ASSERT_EQ(run("--headless --frames 12 --dump-frames " + a).status, 0);
  ASSERT_EQ(run("--headless --frames 12 --dump-frames " + b).status, 0);
  for (int i : {1, 6, 12}) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%06d.png", i);
    std::string fa = slurp(a + name), fb = slurp(b + name);
    ASSERT_FALSE(fa.empty()) << name;
    EXPECT_EQ(fa, fb) << name;
  }
  EXPECT_TRUE(slurp(a + "/frame000013.png").empty());
  ASSERT_EQ(std::system(("rm -rf " + a + " " + b).c_str()), 0);
}

}  // namespace
