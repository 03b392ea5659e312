// Whatever ULTRASND holds, the program ends by itself: a card setting the
// hardware can select plays, any other is a malformed variable that ends the
// start with the closing line. Each run is a child process under a time limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/process.h"
#include "support/scratch.h"

namespace {

const std::string DEMO = std::string(BIN_DIR) + "/demo";
const char NOT_FOUND[] = "Correct ULTRASND variable not found.";
const char CLOSING[] = "Thank you for watching";

// Largest sample magnitude in a 16-bit WAV's data.
int peak(const std::string& wav) {
  size_t data = wav.find("data");
  if (data == std::string::npos) return -1;
  int most = 0;
  for (size_t i = data + 8; i + 1 < wav.size(); i += 2) {
    int v = int16_t(uint16_t(uint8_t(wav[i])) | uint16_t(uint8_t(wav[i + 1])) << 8);
    most = std::max(most, v < 0 ? -v : v);
  }
  return most;
}

ProgramRun run_with(const std::string& ultrasnd, const std::string& args) {
  // A hang ends after five minutes: timeout's own status (124, or 137 after
  // the kill) fails the test.
  return run_program("ULTRASND='" + ultrasnd + "' timeout -k 5 300 " + DEMO + " " + args);
}

TEST(Ultrasnd, EveryInterruptEitherPlaysOrEndsTheStartCleanly) {
  Scratch dir;
  for (int irq = 0; irq <= 15; ++irq) {
    SCOPED_TRACE("interrupt " + std::to_string(irq));
    const bool usable = irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 11 || irq == 12 || irq == 15;
    const std::string wav = dir / ("irq" + std::to_string(irq) + ".wav");
    ProgramRun r = run_with("220,1,1," + std::to_string(irq) + ",7", "--frames 40 --wav " + wav);
    EXPECT_NE(r.out.find(CLOSING), std::string::npos) << r.out;
    if (usable) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Found ULTRASND variable. Port 220h, interrupt " + std::to_string(irq)),
                std::string::npos)
          << r.out;
      EXPECT_GT(peak(slurp(wav)), 1000) << "the music plays";
    } else {
      // An export of a show that never started fails and leaves nothing.
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(NOT_FOUND), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("the show did not start"), std::string::npos) << r.out;
      EXPECT_LT(r.out.find(NOT_FOUND), r.out.find(CLOSING)) << r.out;
    }
  }
  for (const std::string& e : dir.entries()) {
    EXPECT_EQ(e.find(".part"), std::string::npos) << e;
    const int irq = std::stoi(e.substr(3));
    EXPECT_TRUE(irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 11 || irq == 12 || irq == 15) << e;
  }
}

TEST(Ultrasnd, UnselectableSettingsEndAWatchedShowWithTheClosingLine) {
  // Interrupt 0 is the frame clock's line, 9 one the card cannot latch,
  // DMA channel 0 and 4 ones it cannot select.
  for (const char* value : {"220,1,1,0,7", "220,1,1,9,7", "220,0,1,5,7", "220,1,4,5,7"}) {
    SCOPED_TRACE(value);
    ProgramRun r = run_with(value, "--headless");
    EXPECT_EQ(r.status, 0) << r.out;
    size_t bad = r.out.find(NOT_FOUND), bye = r.out.find(CLOSING);
    ASSERT_NE(bad, std::string::npos) << r.out;
    ASSERT_NE(bye, std::string::npos) << r.out;
    EXPECT_LT(bad, bye);
  }
}

}  // namespace
