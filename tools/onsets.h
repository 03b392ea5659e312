// Musical events in a rendered mix and how two renders of the same music
// line up: onsets from the spectral flux, the two starts aligned, each onset
// of one matched to the nearest of the other, and the length of the sound.
// Made to compare the show's sound from two different players of the same
// card (the native card model, a DOS machine's card captured raw).
//
// Invariants: times are seconds from the first sample of their own file;
// onsets are in increasing order, at least ONSET_MIN_GAP apart.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tools/sound_measure.h"

constexpr double ONSET_MIN_GAP = 0.04;

// Reads headerless 16-bit little-endian stereo samples at `rate`. With
// `block` > 0 the file is taken as blocks of that many stereo frames and
// every block of exact zeros is left out: what an audio driver wrote where
// its source had nothing ready (SDL fills such a buffer with silence).
bool sound_read_raw(const std::string& path, int rate, StereoWav* out, std::string* error, size_t block = 0,
                    size_t* dropped = nullptr);

// Onset times of the mix (both channels), strongest first never: in order.
// `sensitivity` scales the threshold over the local median of the flux
// (larger: fewer, stronger onsets).
std::vector<double> sound_onsets(const StereoWav& w, double sensitivity = 1.0);

// First and last sample louder than `floor_db` (dBFS), in seconds; both 0 if
// none is.
struct SoundSpan {
  double first = 0, last = 0;
  double seconds() const { return last - first; }
};
SoundSpan sound_span(const StereoWav& w, double floor_db = -50.0);

struct OnsetMatch {
  double offset = 0;           // seconds to add to the second file's times to align them with the first's
  size_t first_count = 0;      // onsets of the first file inside the compared stretch
  size_t second_count = 0;     // and of the second
  size_t first_matched = 0;    // first-file onsets with a second-file onset within the tolerance
  size_t second_matched = 0;   // and the other way round
  double mean_ms = 0;          // mean signed difference of the matched pairs (second - first)
  double largest_ms = 0;       // largest absolute difference of a matched pair
  double drift_ms_per_minute = 0;  // slope of the differences over the first file's time
  std::vector<double> unmatched_first;  // first-file times without a partner
};

// One file's onsets for matching: the clear ones, which must find a partner,
// and the faint ones too (a lower threshold), among which a partner may be
// found. Two players of the same notes do not give every onset the same
// strength, so an onset clear in one may be faint in the other.
struct OnsetSet {
  std::vector<double> clear, faint;
  SoundSpan span;
};
OnsetSet sound_onset_set(const StereoWav& w, double sensitivity = 1.0);

// Aligns the second set with the first (coarsely by the start of each file's
// sound, then by the shift that pairs the most clear onsets within
// `tolerance` near it, centred on their median difference) and matches each
// clear onset of one against all onsets of the other over the stretch both
// sounds cover.
OnsetMatch sound_match_onsets(const OnsetSet& first, const OnsetSet& second, double tolerance);
