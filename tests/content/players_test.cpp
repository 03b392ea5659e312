// The module in independent players (Debian's openmpt123 and xmp): it loads
// without warnings, lasts as long as the timeline's song and renders without
// clipping.
// Each test skips when its player is not installed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "content_fixture.h"
#include "tools/timeline.h"

namespace {

// The song's length as other players time it: 2.5 / BPM seconds a tick (the
// nominal 100 ms a row, where the card's timer makes 99.2 ms).
double nominal_song_seconds() { return timeline::ticks_before(timeline::SONG_ROWS) * 2.5 / timeline::BPM; }

bool mentions_trouble(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("warning") != std::string::npos || text.find("error") != std::string::npos;
}

// Copies the module into a scratch directory (openmpt123 renders next to
// its input).
std::filesystem::path scratch_copy(const std::string& tag) {
  const auto dir = temp_dir(tag);
  std::filesystem::copy_file(data_path("minds.xm"), dir / "minds.xm");
  return dir;
}

TEST(Players, OpenMptLoadsAndRendersCleanly) {
  if (!program_exists("openmpt123")) GTEST_SKIP() << "openmpt123 is not installed";
  const auto dir = scratch_copy("openmpt");
  const std::string module = (dir / "minds.xm").string();
  std::string out;
  ASSERT_EQ(run_command("openmpt123 -v --info '" + module + "'", &out), 0) << out;
  EXPECT_FALSE(mentions_trouble(out)) << out;
  const size_t at = out.find("Duration...: ");
  ASSERT_NE(at, std::string::npos) << out;
  int minutes = 0;
  double seconds = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "Duration...: %d:%lf", &minutes, &seconds), 2) << out;
  EXPECT_NEAR(minutes * 60 + seconds, nominal_song_seconds(), 0.5) << out;
  ASSERT_EQ(run_command("openmpt123 -q --render --force --no-float '" + module + "'", &out), 0) << out;
  EXPECT_FALSE(mentions_trouble(out)) << out;
  const WavLevels w = wav_levels(module + ".wav");
  ASSERT_TRUE(w.ok);
  EXPECT_NEAR(w.seconds, nominal_song_seconds(), 2.0);
  EXPECT_EQ(w.full_scale, 0u);
  EXPECT_LT(w.peak, 32000);
  EXPECT_GT(w.peak, 8000);  // and it is not silent
  std::filesystem::remove_all(dir);
}

TEST(Players, XmpLoadsAndRendersCleanly) {
  if (!program_exists("xmp")) GTEST_SKIP() << "xmp is not installed";
  const auto dir = scratch_copy("xmp");
  const std::string module = (dir / "minds.xm").string();
  const std::string wav = (dir / "xmp.wav").string();
  std::string out;
  ASSERT_EQ(run_command("xmp --load-only '" + module + "'", &out), 0) << out;
  EXPECT_FALSE(mentions_trouble(out)) << out;
  ASSERT_EQ(run_command("xmp -q -o '" + wav + "' '" + module + "'", &out), 0) << out;
  EXPECT_FALSE(mentions_trouble(out)) << out;
  const WavLevels w = wav_levels(wav);
  ASSERT_TRUE(w.ok);
  EXPECT_NEAR(w.seconds, nominal_song_seconds(), 2.0);
  EXPECT_EQ(w.full_scale, 0u);
  EXPECT_GT(w.peak, 8000);
  std::filesystem::remove_all(dir);
}

}  // namespace
