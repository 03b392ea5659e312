// Memory the program cannot have, wherever it is asked for (a new, a calloc,
// a library's malloc): the run ends with one line saying what, status 1,
// never a crash. Each case refuses the allocations of one size range through
// support/fail_alloc.c, preloaded: the refusal is that of an exhausted heap
// and the program is the one users run, which a hook inside it would not be.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

const std::string DEMO = std::string(BIN_DIR) + "/demo";
const std::string BANNER = "Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo\r\n";
const std::string CLOSING = "Thank you for watching another ZOT production (party ver.).\n\r";

TEST(OutOfMemory, EveryAllocationOfTheStartEndsItWithOneLine) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's allocator is the program's own: nothing to preload";
  if (std::string(FAIL_ALLOC_LIB).empty()) GTEST_SKIP() << "no allocation shim in this build";
  Scratch dir;
  const std::string long_path = dir / std::string(100000, 'x');
  struct Case {
    const char* what;
    size_t min, max;
    std::string args;
    std::string says;
    bool after_banner;
  } cases[] = {
      {"the options (before the banner)", long_path.size() + 1, long_path.size() + 1,
       "--dump-frames " + long_path, "demo: out of memory\n", false},
      {"the machine's low memory", arenas::LOW_ARENA_BYTES, arenas::LOW_ARENA_BYTES, "",
       "demo: not enough memory for the emulated machine (9 MiB)\n", true},
      {"the machine's extended heap", arenas::show_high_heap_bytes(1), arenas::show_high_heap_bytes(1), "",
       "demo: not enough memory for the emulated machine (9 MiB)\n", true},
      {"the display adapter's memory", 4u << 20, 4u << 20, "",
       "demo: not enough memory for the display adapter (4 MiB)\n", true},
      // A 1 MiB calloc and a little more: the card reads past its end.
      {"the sound card's memory", GF1_MAX_MEMORY + 1, GF1_MAX_MEMORY + 64, "",
       "demo: not enough memory for the sound card (1 MiB)\n", true},
      // Once the show runs: the first dumped frame's picture for the encoder.
      {"a frame's picture", 240 * (320 * 3 + 1), 240 * (320 * 3 + 1), "--dump-frames " + (dir / "frames"),
       "demo: out of memory\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir / "refused.txt";
    std::remove(log.c_str());
    const ProgramRun r = run_program("LD_PRELOAD=" + std::string(FAIL_ALLOC_LIB) + " FAIL_ALLOC_MIN=" +
                                     std::to_string(c.min) + " FAIL_ALLOC_MAX=" + std::to_string(c.max) +
                                     " FAIL_ALLOC_LOG=" + log + " " + DEMO + " --headless --frames 3 " + c.args);
    EXPECT_NE(slurp(log).find("refused "), std::string::npos) << "nothing of that size was asked for";
    EXPECT_EQ(r.status, 1) << r.out;
    // One line of the program's own, and the show's lines around it.
    size_t lines = 0;
    for (size_t at = r.out.find("demo: "); at != std::string::npos; at = r.out.find("demo: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    if (c.after_banner) {
      EXPECT_EQ(r.out.rfind(BANNER, 0), 0u) << r.out;
      EXPECT_TRUE(r.out.size() >= CLOSING.size() &&
                  r.out.compare(r.out.size() - CLOSING.size(), CLOSING.size(), CLOSING) == 0)
          << r.out;
    } else {
      EXPECT_EQ(r.out, c.says);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "frames/frame000001.png")) << "a frame without its picture";
}

// The player's card is the same model: without its memory the player says so.
TEST(OutOfMemory, ThePlayerWithoutItsCardsMemoryEndsWithOneLine) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's allocator is the program's own: nothing to preload";
  if (std::string(FAIL_ALLOC_LIB).empty()) GTEST_SKIP() << "no allocation shim in this build";
  Scratch dir;
  const ProgramRun r = run_program("LD_PRELOAD=" + std::string(FAIL_ALLOC_LIB) + " FAIL_ALLOC_MIN=" +
                                   std::to_string(GF1_MAX_MEMORY + 1) + " FAIL_ALLOC_MAX=" +
                                   std::to_string(GF1_MAX_MEMORY + 64) + " FAIL_ALLOC_LOG=" + (dir / "refused.txt") +
                                   " " + BIN_DIR + "/xmplay --wav " + (dir / "song.wav") + " " + SOURCE_DIR +
                                   "/data/minds.xm");
  EXPECT_NE(slurp(dir / "refused.txt").find("refused "), std::string::npos);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "xmplay: out of memory\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"refused.txt"});
}

}  // namespace
