// Every committed data file is exactly what its generator makes today.
#include <gtest/gtest.h>

#include <cmath>

#include "content_fixture.h"
#include "tools/compose.h"
#include "tools/paint_logo.h"
#include "tools/paint_mask.h"

namespace {

// Ties a committed data file to the command named in the failure message and to a function that
// makes its bytes.
struct Generated {
  const char* file;
  const char* tool;
  std::vector<uint8_t> (*make)();
};

// Fixes the scale as a template argument, so each instantiation is a separate function without
// arguments that fits the table's plain function pointer.
template <std::vector<uint8_t> (*Make)(int), int N>
std::vector<uint8_t> at_scale() {
  return Make(N);
}

// The finer render scales' records are regenerated with --scale N.
const Generated GENERATED[] = {
    {"minds.xm", "compose", compose_minds_xm},
    {"kestrina.raw", "paint_logo", at_scale<paint_logo_raw, 1>},
    {"logo2.raw", "paint_mask", at_scale<paint_mask_raw, 1>},
    {"kestrina-2x.raw", "paint_logo --scale 2", at_scale<paint_logo_raw, 2>},
    {"kestrina-3x.raw", "paint_logo --scale 3", at_scale<paint_logo_raw, 3>},
    {"kestrina-4x.raw", "paint_logo --scale 4", at_scale<paint_logo_raw, 4>},
    {"logo2-2x.raw", "paint_mask --scale 2", at_scale<paint_mask_raw, 2>},
    {"logo2-3x.raw", "paint_mask --scale 3", at_scale<paint_mask_raw, 3>},
    {"logo2-4x.raw", "paint_mask --scale 4", at_scale<paint_mask_raw, 4>},
};

TEST(Generators, CommittedFilesMatchTheirGenerators) {
  for (const Generated& g : GENERATED) {
    SCOPED_TRACE(g.file);
    const std::vector<uint8_t> committed = read_bytes(data_path(g.file));
    const std::vector<uint8_t> made = g.make();
    // A file that cannot be read gives no bytes, so this check reports a missing file before the
    // size comparison does.
    ASSERT_FALSE(committed.empty());
    ASSERT_EQ(made.size(), committed.size());
    // Sizes are compared first, so a length difference is reported on its own instead of as one
    // failed comparison of two long vectors.
    EXPECT_TRUE(made == committed) << "regenerate it: build/bin/" << g.tool << " data/" << g.file;
  }
}

TEST(Generators, RunTwiceGiveTheSameBytes) {
  // Two calls must give identical bytes: any output that depends on state left over between calls
  // fails here.
  for (const Generated& g : GENERATED) EXPECT_TRUE(g.make() == g.make()) << g.file;
}

// The synthesis maths stands in for libm; it must agree with it closely.
TEST(Generators, DeterministicMathsAgreesWithTheLibrary) {
  // The steps of 0.37 cover -40 to 40 at about 217 points. The exp tolerance is relative because
  // exp(x / 4) reaches e^10, about 22026, where an absolute 1e-12 would ask for more than a double
  // holds.
  for (double x = -40.0; x <= 40.0; x += 0.37) {
    EXPECT_NEAR(compose_sin(x), std::sin(x), 1e-12) << x;
    EXPECT_NEAR(compose_exp(x / 4), std::exp(x / 4), 1e-12 * std::exp(x / 4)) << x;
  }
  for (double x : {0.001, 0.5, 1.0, 2.0, 3.7, 1000.0, 48000.0})
    EXPECT_NEAR(compose_log2(x), std::log2(x), 1e-12) << x;
}

}  // namespace
