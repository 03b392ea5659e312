// tools/test_stage.sh, which runs each stage of `make test` (and so of CI):
// one line per stage, the stage's output kept in a log and shown only when it
// fails, and a failing stage's exit status passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

const std::string STAGE = std::string(SOURCE_DIR) + "/tools/test_stage.sh";

TEST(TestStage, OneLineWhenItPassesTheWholeLogWhenItFails) {
  Scratch dir;
  // A stage's time is whatever the machine took: any number of seconds.
  const std::string took = "[0-9]+ (min [0-9]+ )?s";
  struct Case {
    std::string name, command;
    int status;
    std::vector<std::string> shown, hidden;  // shown: regular expressions
  };
  const Case cases[] = {
      {"quiet", "sh -c 'echo building; echo 100% tests passed, 0 tests failed out of 12'", 0,
       {"quiet ", "ok    \\(12 tests, 0 failed; " + took + "\\)\n"},
       {"building"}},
      {"fuzz", "sh -c 'echo Done 1500 runs in 60 second\\(s\\); echo Done 700 runs in 60 second\\(s\\)'", 0,
       {"ok    \\(2200 fuzz runs in 2 targets; " + took + "\\)\n"},
       {"Done"}},
      {"broken", "sh -c 'echo compiling; echo error: no such thing >&2; exit 3'", 3,
       {"broken ", "FAILED \\(exit status 3 after " + took + "\\)\n", "compiling\nerror: no such thing\n", "---- end of "},
       {"ok    ("}},
      {"tests fail", "sh -c 'echo 50% tests passed, 1 tests failed out of 2; exit 8'", 8,
       {"FAILED \\(exit status 8 after " + took + "; 2 tests, 1 failed\\)"},
       {}},
      {"long", "sh -c 'seq 1 5000; exit 1'", 1,
       {"the last 2000 of the 5000 lines", "\n3001\n", "\n5000\n"},
       {"\n3000\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = run_program(STAGE + " " + (dir / "logs") + " '" + c.name + "' " + c.command);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& s : c.shown) EXPECT_TRUE(std::regex_search(r.out, std::regex(s))) << s << "\n" << r.out;
    for (const std::string& s : c.hidden) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    if (c.status == 0) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
  }
  // Every stage's log stays, named after it.
  EXPECT_EQ(slurp(dir / "logs/quiet.log"), "building\n100% tests passed, 0 tests failed out of 12\n");
  EXPECT_NE(slurp(dir / "logs/broken.log").find("error: no such thing"), std::string::npos);
  EXPECT_FALSE(slurp(dir / "logs/tests_fail.log").empty());
}

}  // namespace
