// The show's sound as a listener gets it: the headless run's recording,
// measured. Its last sound rings out just before the end, it never clips,
// has no clicks, and follows the show's energy arc in a wide, balanced
// stereo field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/process.h"
#include "tools/sound_measure.h"
#include "tools/timeline.h"

namespace {

// A click is a step above 1 % of full scale that is more than CLICK_RATIO
// times the RMS of the steps within 5 ms around it. openmpt123's render of
// the same module (with its volume ramping: click-free) reaches 10.5; the
// show's card without its volume ramps reaches 22. The limit sits half as
// high again as the click-free reference.
constexpr double CLICK_MIN_STEP = 0.01;
constexpr double CLICK_RATIO = 16.0;

class ShowSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string wav = "/tmp/show_sound_test_" + std::to_string(::getpid()) + ".wav";
    const ProgramRun r = run_program(std::string(BIN_DIR) + "/demo --headless --fps 10 --wav " + wav);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string error;
    ASSERT_TRUE(sound_read_wav(wav, &sound_, &error)) << error;
    std::remove(wav.c_str());
  }
  // Seconds at which a part ends (its end value's row).
  static double part_end(int part) {
    return timeline::row_seconds(timeline::EVENTS[timeline::part_end_event(part)].row);
  }
  static StereoWav sound_;
};
StereoWav ShowSound::sound_;

TEST_F(ShowSound, EndsInSilenceWithoutClippingOrClicks) {
  ASSERT_GT(sound_.seconds(), 175.0);
  const SoundLevels whole = sound_levels(sound_, 0, sound_.seconds());
  EXPECT_LT(whole.peak_db, -0.1) << "clipped";
  EXPECT_GT(whole.peak_db, -12.0) << "far too quiet";
  // The last sound rings out close to the end (no dead air after the
  // music), and the show's last moments are quiet: the music is not cut.
  const double end = sound_.seconds();
  EXPECT_LT(sound_levels(sound_, end - 0.2, end).peak_db, -50.0) << "the music is cut off instead of ending";
  EXPECT_GT(sound_levels(sound_, end - 0.8, end - 0.2).peak_db, -60.0) << "silence long before the show ends";
  const std::vector<SoundClick> clicks = sound_clicks(sound_, CLICK_MIN_STEP, CLICK_RATIO);
  for (size_t i = 0; i < clicks.size() && i < 10; ++i)
    ADD_FAILURE() << "click at " << clicks[i].seconds << " s: step " << clicks[i].step << ", " << clicks[i].ratio
                  << " x the steps around";
  EXPECT_EQ(clicks.size(), 0u);
}

// The climax (sphere room) is clearly the loudest section, the floor lifts
// a little above the tunnel (a new section, not a lull between the two);
// the mix is wide and centred in every section: the
// spread voices against the centred kick and bass measure -10.2 to -8.9 dB
// side/mid, no section leans by more than 0.5 dB.
TEST_F(ShowSound, EnergyArcAndStereoField) {
  struct Section {
    const char* name;
    double from, to;
  };
  const Section intro{"intro", 0.0, part_end(4)};
  const Section tunnel{"tunnel", part_end(5), part_end(6)};
  const Section floor{"floor", part_end(7), part_end(8)};
  const Section climax{"climax", part_end(9), part_end(11)};
  const Section greetings{"greetings", part_end(13), part_end(14)};
  const Section farewell{"farewell", part_end(14), sound_.seconds()};
  const double t = sound_levels(sound_, tunnel.from, tunnel.to).rms_db;
  const double f = sound_levels(sound_, floor.from, floor.to).rms_db;
  const double c = sound_levels(sound_, climax.from, climax.to).rms_db;
  EXPECT_GE(c - t, 1.5) << "climax " << c << " dB, tunnel " << t << " dB";
  EXPECT_LE(c - t, 4.0) << "climax " << c << " dB, tunnel " << t << " dB";
  EXPECT_GT(f, t) << "floor " << f << " dB, tunnel " << t << " dB";
  EXPECT_GE(c - f, 1.0) << "climax " << c << " dB, floor " << f << " dB";
  for (const Section& s : {intro, tunnel, floor, climax, greetings, farewell}) {
    SCOPED_TRACE(s.name);
    const SoundLevels l = sound_levels(sound_, s.from, s.to);
    EXPECT_GT(l.side_mid_db, -11.5) << "narrow";
    EXPECT_LT(l.side_mid_db, -7.5) << "too wide: the centre is hollow";
    EXPECT_LT(std::abs(l.balance_db), 0.75) << "leans to one side";
  }
  // nothing below what speakers play, and hats that do not outshine 8 kHz
  const double length = sound_.seconds();
  EXPECT_LT(sound_band_db(sound_, 0, length, 5, 35), sound_band_db(sound_, 0, length, 35, 100) - 20.0);
  EXPECT_LT(sound_band_db(sound_, 0, length, 15000, 17000), sound_band_db(sound_, 0, length, 7000, 9000));
}

}  // namespace
