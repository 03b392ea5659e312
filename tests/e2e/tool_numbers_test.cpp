// The developer tools take numbers whole: a number with anything after it,
// or none at all, is refused with the tool's one line, never read as its
// leading digits or as 0 (a --min-psnr of "abc" would pass every picture).
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

TEST(ToolNumbers, ANumberWithTrailingTextIsRefused) {
  struct Case {
    const char* command;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"busymod 4x 3 out.xm", 2, "usage: busymod"},
      {"hashes_compare --fps 60x a b", 2, "hashes_compare: --fps needs a frame rate from 1 to 1000\n"},
      {"partshots --timing 4 --runs 3x", 2, "partshots: --runs 1-100\n"},
      {"partshots 2x dir", 2, "partshots: render scale 1-4\n"},
      {"partshots 2 dir 5s", 2, "partshots: FRAME from 1\n"},
      {"paint_logo --scale 2.5", 2, "paint_logo: --scale takes 1 to 4\n"},
      {"paint_mask --scale ''", 2, "paint_mask: --scale takes 1 to 4\n"},
      {"fontgen --scale 3x out", 1, "fontgen: --scale takes 2 to 4\n"},
      {"runlog_check log --parts x", 2, "runlog_check: --parts needs a number of parts from 1 to 15\n"},
      {"shots_compare log dir --min-psnr abc", 2, "shots_compare: --min-psnr needs a figure in dB from 0 up\n"},
      {"compose_levels song.wav 0.1s", 2, "compose_levels: ROW_SECONDS needs a time from 0.001 to 60 seconds"},
      {"compose_levels song.wav --clicks x", 2, "compose_levels: --clicks needs a ratio from 0 up\n"},
      {"direction_report --fps 60q", 2, "direction_report: --fps needs a frame rate from 10 to 240\n"},
      {"direction_report --frames-of-part 5 60q", 2, "direction_report: --frames-of-part needs parts"},
      {"pacereport --fps 6O", 2, "pacereport: --fps needs a frame rate from 10 to 240\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProgramRun r = run_program(std::string(BIN_DIR) + "/" + c.command);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
  }
}

}  // namespace
