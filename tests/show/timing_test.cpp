// partshots --timing: the per-part table of frame costs, from one run or as
// the least of several runs of the same show.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// One table row as partshots prints it: the part number, its frame count, then the frame-cost
// figures in column order.
struct Row {
  int part, frames;
  double median, p95, p99, max;
};

std::vector<Row> rows_of(const std::string& out) {
  std::vector<Row> rows;
  std::istringstream in(out);
  std::string line;
  // Matches only lines of exactly six numbers separated by spaces, such as "  3  412  1.20  2.50
  // 3.10  4.00"; headers and the whole-show line do not match and are skipped.
  const std::regex row(R"(^ *(\d+) +(\d+) +([\d.]+) +([\d.]+) +([\d.]+) +([\d.]+)$)");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, row))
      rows.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5]),
                      std::stod(m[6])});
  return rows;
}

TEST(PartTiming, TheLeastOfRunsCountsEveryFrameOfEachPartOnce) {
  const std::string tool = std::string(BIN_DIR) + "/partshots ";
  ProgramRun one = run_program(tool + "--timing 1");
  ProgramRun least = run_program(tool + "--timing 1 --runs 2", false);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(least.status, 0) << least.out;
  // rfind from position 0 returning 0 means the output starts with this heading.
  EXPECT_EQ(least.out.rfind("render scale 1: processor time per frame, by part, each frame the least of 2 runs\n", 0),
            0u)
      << least.out;
  EXPECT_EQ(least.out.find("Thank you"), std::string::npos) << "the table alone: " << least.out;
  const std::vector<Row> a = rows_of(one.out), b = rows_of(least.out);
  ASSERT_EQ(a.size(), 15u) << one.out;
  ASSERT_EQ(b.size(), 15u) << least.out;
  int frames = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    SCOPED_TRACE(b[i].part);
    EXPECT_EQ(b[i].part, int(i) + 1);
    // Least-of-two must report the same frame count as one run, so no part's frames are counted
    // once per run.
    EXPECT_EQ(b[i].frames, a[i].frames);
    EXPECT_LE(b[i].median, b[i].p95);
    EXPECT_LE(b[i].p95, b[i].p99);
    EXPECT_LE(b[i].p99, b[i].max);
    EXPECT_GT(b[i].max, 0.0);
    frames += b[i].frames;
  }
  // The whole-show total must equal the sum of the per-part frames.
  EXPECT_NE(least.out.find("whole show: " + std::to_string(frames) + " frames"), std::string::npos) << least.out;
}

TEST(PartTiming, RunsOutsideTheirRangeAreRefused) {
  const std::string tool = std::string(BIN_DIR) + "/partshots ";
  // 0 and 101 lie just outside 1-100, and "x" is no number; each must be refused with status 2.
  for (const char* runs : {"0", "101", "x"}) {
    ProgramRun r = run_program(tool + "--timing 1 --runs " + runs);
    EXPECT_EQ(r.status, 2) << runs;
    EXPECT_EQ(r.out, "partshots: --runs 1-100\n") << runs;
  }
}

}  // namespace
