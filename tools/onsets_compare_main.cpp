// onsets_compare REFERENCE.wav OTHER [options]: whether OTHER plays the same
// music as REFERENCE (the native run's WAV): the same onsets within a
// tolerance once the starts are aligned, and the same length of sound.
// OTHER is a WAV file, or with --raw-rate HZ headerless 16-bit stereo (what
// SDL's disk audio driver writes). Prints the figures and PASS or FAIL;
// exit status 0 on PASS, 1 on FAIL, 2 on a usage or file error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/onsets.h"

namespace {

// Printed both when arguments are too few and after a bad option.
const char USAGE[] =
    "usage: onsets_compare REFERENCE.wav OTHER [options]\n"
    "  --raw-rate HZ        OTHER is raw 16-bit little-endian stereo at HZ\n"
    "  --silent-blocks N    with --raw-rate: leave out every block of N frames\n"
    "                       that is exact zeros (an audio driver's fill where\n"
    "                       its source had nothing ready)\n"
    "  --tolerance-ms MS    largest distance of two matching onsets (default 30)\n"
    "  --min-matched SHARE  share of the reference's onsets that must have a\n"
    "                       partner in OTHER (default 0.95)\n"
    "  --min-other SHARE    share of OTHER's onsets that must have a partner in\n"
    "                       the reference (default 0.75: another player of the\n"
    "                       same card may add onsets of its own, clicks)\n"
    "  --length-tolerance S largest difference of the two sounds' lengths\n"
    "                       (default 1; 0 leaves the lengths unchecked)\n"
    "  --sensitivity X      onset threshold scale (default 1; larger: fewer)\n";

// Accepts the text only when strtod consumes at least one character and the whole string: "30"
// passes, while "30ms", "" and a missing value (null) fail.
bool number(const char* text, double* out) {
  if (text == nullptr) return false;
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The two file names sit at fixed positions 1 and 2, and options start at position 3.
  if (argc < 3) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  // Every option is held as a double, even the rate and the block count; they are cast to int and
  // size_t where the raw file is read.
  double raw_rate = 0, silent_blocks = 0, tolerance_ms = 30, min_matched = 0.95, min_other = 0.75,
         length_tolerance = 1.0, sensitivity = 1.0;
  // Each option takes exactly one numeric value, so i advances by two per option. An unknown word
  // or a bad value ends the run with status 2.
  for (int i = 3; i < argc; ++i) {
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    double* target = nullptr;
    if (!std::strcmp(argv[i], "--raw-rate")) target = &raw_rate;
    if (!std::strcmp(argv[i], "--silent-blocks")) target = &silent_blocks;
    if (!std::strcmp(argv[i], "--tolerance-ms")) target = &tolerance_ms;
    if (!std::strcmp(argv[i], "--min-matched")) target = &min_matched;
    if (!std::strcmp(argv[i], "--min-other")) target = &min_other;
    if (!std::strcmp(argv[i], "--length-tolerance")) target = &length_tolerance;
    if (!std::strcmp(argv[i], "--sensitivity")) target = &sensitivity;
    if (target == nullptr || !number(next, target)) {
      std::fprintf(stderr, "onsets_compare: bad option %s\n%s", argv[i], USAGE);
      return 2;
    }
    ++i;
  }

  StereoWav reference, other;
  std::string error;
  size_t dropped = 0;
  // The reference is always read as WAV. A positive raw_rate switches OTHER to raw reading, and
  // only then is silent_blocks passed on.
  if (!sound_read_wav(argv[1], &reference, &error) ||
      !(raw_rate > 0 ? sound_read_raw(argv[2], static_cast<int>(raw_rate), &other, &error,
                                      static_cast<size_t>(silent_blocks), &dropped)
                     : sound_read_wav(argv[2], &other, &error))) {
    std::fprintf(stderr, "onsets_compare: %s\n", error.c_str());
    return 2;
  }
  // dropped counts whole blocks left out, not frames.
  if (silent_blocks > 0) std::printf("silent blocks left out: %zu of %.0f frames\n", dropped, silent_blocks);
  const OnsetSet ro = sound_onset_set(reference, sensitivity), oo = sound_onset_set(other, sensitivity);
  const SoundSpan rs = ro.span, os = oo.span;
  // A zero-length span means no sample above sound_span's default floor. This is reported as FAIL
  // with status 1, not as a file error.
  if (rs.seconds() <= 0 || os.seconds() <= 0) {
    std::printf("FAIL: %s holds no sound\n", rs.seconds() <= 0 ? argv[1] : argv[2]);
    return 1;
  }
  // The tolerance is given in milliseconds and matched in seconds.
  const OnsetMatch m = sound_match_onsets(ro, oo, tolerance_ms / 1000.0);

  std::printf("sound: reference %.3f s to %.3f s (%.3f s), other %.3f s to %.3f s (%.3f s)\n", rs.first, rs.last,
              rs.seconds(), os.first, os.last, os.seconds());
  std::printf("aligned: other's time %+.3f s\n", m.offset);
  // With no onsets in the compared stretch a share is 0, so it fails any positive minimum.
  const double rshare = m.first_count ? double(m.first_matched) / double(m.first_count) : 0;
  const double oshare = m.second_count ? double(m.second_matched) / double(m.second_count) : 0;
  std::printf("onsets: %zu of %zu reference onsets (%.1f %%) and %zu of %zu others (%.1f %%) within %.0f ms\n",
              m.first_matched, m.first_count, 100 * rshare, m.second_matched, m.second_count, 100 * oshare,
              tolerance_ms);
  std::printf("matched pairs: mean %+.1f ms, largest %.1f ms, drift %+.2f ms a minute\n", m.mean_ms, m.largest_ms,
              m.drift_ms_per_minute);
  // At most the first ten unmatched reference onsets are listed.
  for (size_t i = 0; i < m.unmatched_first.size() && i < 10; ++i)
    std::printf("  unmatched reference onset at %.3f s\n", m.unmatched_first[i]);

  // At least 10 reference onsets must lie in the compared stretch. For example, 48 matched of 50
  // gives 0.96, which meets the default 0.95.
  bool pass = m.first_count >= 10 && rshare >= min_matched && oshare >= min_other;
  const double length_difference = os.seconds() - rs.seconds();
  // A length tolerance of 0 or below skips both the line and the check. For example, 62.4 s
  // against 61.9 s gives +0.5 s, which is within the default of 1.
  if (length_tolerance > 0) {
    std::printf("length: %+.3f s against the reference\n", length_difference);
    if (std::abs(length_difference) > length_tolerance) pass = false;
  }
  if (m.first_count < 10) std::printf("too few onsets to compare (%zu)\n", m.first_count);
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
