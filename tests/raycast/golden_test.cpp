// Whole frames of each effect, drawn by effectshot for the camera placements
// listed in goldens.txt, against the committed images (`make goldens`
// rewrites them on purpose). Pixels are compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "support/process.h"

namespace {

// name is both the committed image's file name under golden/ and the suffix of the temporary
// output; args is everything after it on the line.
struct Golden {
  std::string name, args;
};

std::vector<Golden> golden_list() {
  std::vector<Golden> list;
  std::ifstream f(std::string(SOURCE_DIR) + "/tests/raycast/goldens.txt");
  std::string line;
  // Splits each line at its first space; a line without a space is skipped.
  while (std::getline(f, line)) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) list.push_back({line.substr(0, space), line.substr(space + 1)});
  }
  return list;
}

// Reads the whole file and returns png_decode's result.
bool decode_file(const std::string& path, std::vector<uint32_t>* pixels, int* w, int* h) {
  const std::string bytes = slurp(path);
  return png_decode(std::vector<uint8_t>(bytes.begin(), bytes.end()), pixels, w, h);
}

TEST(Goldens, EveryEffectDrawsItsCommittedFrames) {
  const std::vector<Golden> list = golden_list();
  // If goldens.txt is missing the list comes back empty, so this minimum stops the test from
  // passing without checking anything.
  ASSERT_GE(list.size(), 6u);
  for (const Golden& g : list) {
    SCOPED_TRACE(g.name);
    const std::string out = ::testing::TempDir() + "raycast_" + g.name;
    const ProgramRun run =
        run_program(std::string(BIN_DIR) + "/effectshot " + g.args + " --out " + out);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<uint32_t> expected, actual;
    int ew = 0, eh = 0, aw = 0, ah = 0;
    ASSERT_TRUE(decode_file(std::string(SOURCE_DIR) + "/tests/raycast/golden/" + g.name, &expected,
                            &ew, &eh));
    ASSERT_TRUE(decode_file(out, &actual, &aw, &ah));
    // Both images must be 320 by 240 before the pixels are compared, so the loop reads the same
    // number of entries from each.
    ASSERT_EQ(aw, 320);
    ASSERT_EQ(ah, 240);
    ASSERT_EQ(ew, aw);
    ASSERT_EQ(eh, ah);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != actual[i];
    EXPECT_EQ(differing, 0u);
    // The temporary image is removed only when every fatal assertion passed; a failing case leaves
    // it behind.
    std::remove(out.c_str());
  }
}

TEST(Goldens, EffectshotRejectsBadArguments) {
  const std::string tool = std::string(BIN_DIR) + "/effectshot ";
  const char* bad[] = {
      "",
      "cube --eye 0,0,0 --target 0,0,1 --out /dev/null",
      "sphere --target 0,0,1 --out /dev/null",
      "sphere --eye 0,0 --target 0,0,1 --out /dev/null",
      "sphere --eye 0,0,x --target 0,0,1 --out /dev/null",
      "sphere --eye 0,0,nan --target 0,0,1 --out /dev/null",
      "sphere --eye 0,0,0 --target 0,0,1 --segment 3 --out /dev/null",
      "tunnel --eye 0,0,0 --target 0,0,1 --segment 24 --out /dev/null",
      "tunnel --eye 0,0,0 --target 0,0,1 --brightness 40000 --out /dev/null",
      "floor --eye 0,1,0 --target 0,0,1",
      "floor --eye 0,1,0 --target 0,0,1 --out",
  };
  // Every malformed or out-of-range argument set must exit with status 2, --help with 0, and an
  // output path in a directory that does not exist with 1.
  for (const char* args : bad) EXPECT_EQ(run_program(tool + args).status, 2) << args;
  EXPECT_EQ(run_program(tool + "--help").status, 0);
  EXPECT_EQ(
      run_program(tool + "floor --eye 0,1,0 --target 0,0,1 --out /nonexistent/dir/x.png").status,
      1);
}

}  // namespace
