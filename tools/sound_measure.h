// Measurements of a rendered stereo mix, shared by compose_levels and the
// tests of the show's sound: levels, stereo width and balance, one-sample
// jumps (clicks) and the energy in frequency bands.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct StereoWav {
  int rate = 0;
  std::vector<float> left, right;  // -1 .. 1
  double seconds() const { return rate ? static_cast<double>(left.size()) / rate : 0.0; }
};

// Reads a 16-bit PCM WAV file (mono files give equal channels).
bool sound_read_wav(const std::string& path, StereoWav* out, std::string* error);

double sound_db(double amplitude);  // 20 log10, floored at -180 dB

// In-place radix-2 FFT; the size must be a power of two.
void sound_fft(std::vector<double>& re, std::vector<double>& im);

struct SoundLevels {
  double rms_db = -180;       // both channels together
  double peak_db = -180;      // largest sample of either channel
  double side_mid_db = -180;  // RMS of (L - R) / 2 against RMS of (L + R) / 2
  double balance_db = 0;      // RMS of the right channel against the left (> 0: right louder)
};
// Levels of the samples in [from, to) seconds (clamped to the file).
SoundLevels sound_levels(const StereoWav& w, double from, double to);

// The largest step between neighbouring samples of one channel over the whole
// file, and the places where a step exceeds `threshold` (seconds, one entry
// per step; both channels, in time order).
double sound_largest_jump(const StereoWav& w);
std::vector<double> sound_jumps(const StereoWav& w, float threshold);

// Clicks: steps between neighbouring samples that stand out from the sound
// around them. A step counts when it exceeds `min_step` (full scale 1.0) and
// is more than `ratio` times the RMS of the other steps of its channel within
// 5 ms either side. Bright sounds (hats, bells) make large steps all the
// time and are not clicks; a volume that jumps on a low or quiet sound is.
struct SoundClick {
  double seconds;
  double step;   // the step itself
  double ratio;  // against the surrounding steps' RMS
};
std::vector<SoundClick> sound_clicks(const StereoWav& w, double min_step, double ratio);
// The largest such ratio among steps above min_step (how close a render comes).
double sound_largest_click_ratio(const StereoWav& w, double min_step);

// RMS level (dB) of the mid signal between lo and hi Hz over [from, to)
// seconds, from averaged power spectra.
double sound_band_db(const StereoWav& w, double from, double to, double lo_hz, double hi_hz);

// Integrated loudness (LUFS) of the whole file as ITU-R BS.1770 measures it:
// K-weighted, in 400 ms blocks every 100 ms, gated at -70 LUFS and 10 LU
// below the ungated mean. -180 for silence.
double sound_loudness_lufs(const StereoWav& w);
// Samples (of either channel) at full scale or beyond: 16-bit values of
// 32,767 or -32,768.
size_t sound_clipped_samples(const StereoWav& w);
