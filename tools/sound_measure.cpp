/*
 * Analyses a decoded stereo WAV. sound_read_wav loads 16-bit PCM into two float channels scaled to
 * -1..1, with a mono file filling both, and every other function only reads that StereoWav. Times
 * in seconds become sample indices clamped to the file, so ranges past the end shrink and reversed
 * ranges are empty. The measures are RMS and peak levels, stereo width and balance,
 * sample-to-sample steps judged alone or against their neighbourhood, band energy from
 * Hann-windowed FFT blocks, BS.1770 loudness through K-weighting biquads, and clipped-sample
 * counts. Results in dB pass through sound_db, so silence reads -180.
 */
#include "tools/sound_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "driver/little_endian.h"

namespace {


// Negative times clamp to 0 and times past the end clamp to the sample count; for example, 2.5 s
// at 44100 Hz gives index 110250.
size_t clamp_index(const StereoWav& w, double seconds) {
  const double i = std::max(0.0, seconds * w.rate);
  return std::min(w.left.size(), static_cast<size_t>(i));
}

}  // namespace

// Iterative Cooley-Tukey forward transform, unscaled. It first reorders the elements into
// bit-reversed order (for n = 8, index 1 = 001 swaps with 4 = 100), then combines butterflies of
// size 2, 4, up to n in place; im must have the size of re.
void sound_fft(std::vector<double>& re, std::vector<double>& im) {
  const size_t n = re.size();
  // j holds the bit reversal of i and is advanced from the top bit down by clearing carried ones;
  // swapping only when i < j handles each pair once.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double a = -2.0 * M_PI / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        // The twiddle factor e^(-2πik/len) is computed afresh for each butterfly.
        const double wr = std::cos(a * static_cast<double>(k)), wi = std::sin(a * static_cast<double>(k));
        const size_t h = i + k + len / 2;
        const double xr = re[h] * wr - im[h] * wi, xi = re[h] * wi + im[h] * wr;
        re[h] = re[i + k] - xr;
        im[h] = im[i + k] - xi;
        re[i + k] += xr;
        im[i + k] += xi;
      }
  }
}

bool sound_read_wav(const std::string& path, StereoWav* w, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  // The whole file is read into memory; an unreadable path gives an empty buffer, which then fails
  // the RIFF check.
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
    *error = path + " is not a WAV file";
    return false;
  }
  size_t at = 12;
  int bits = 0, format = 0, channels = 0;
  // Walks the chunks after the 12-byte RIFF header; each has a 4-byte id and a little-endian size,
  // and odd sizes carry one pad byte. A fmt chunk must precede data, otherwise format stays 0 and
  // the data chunk is rejected.
  while (at + 8 <= d.size()) {
    const uint32_t size = le32(&d[at + 4]);
    if (!std::memcmp(&d[at], "fmt ", 4) && at + 24 <= d.size()) {
      format = le16(&d[at + 8]);
      channels = le16(&d[at + 10]);
      w->rate = static_cast<int>(le32(&d[at + 12]));
      bits = le16(&d[at + 22]);
    } else if (!std::memcmp(&d[at], "data", 4)) {
      if (format != 1 || bits != 16 || channels < 1 || channels > 2 || w->rate <= 0) {
        *error = path + " is not 16-bit PCM mono or stereo";
        return false;
      }
      // A data size larger than what remains is cut to the bytes present, and a trailing partial
      // frame is dropped.
      const size_t bytes = std::min<size_t>(size, d.size() - at - 8);
      const size_t frames = bytes / (2u * static_cast<size_t>(channels));
      const unsigned char* p = &d[at + 8];
      w->left.resize(frames);
      w->right.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        const size_t k = i * static_cast<size_t>(channels);
        w->left[i] = static_cast<int16_t>(le16(p + 2 * k)) / 32768.0f;
        // The right sample is the frame's last channel: for mono this is the same sample as left,
        // and for stereo it is the second.
        w->right[i] = static_cast<int16_t>(le16(p + 2 * (k + static_cast<size_t>(channels) - 1))) / 32768.0f;
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  *error = path + " has no data";
  return false;
}

double sound_db(double v) { return v > 1e-9 ? 20.0 * std::log10(v) : -180.0; }

// Uses one pass over [a, b). mid and side are the squared halves of the sum and the difference, so
// a mono signal (l == r) gives side 0 and a side_mid_db of -180 minus the mid level. An empty
// range returns the defaults.
SoundLevels sound_levels(const StereoWav& w, double from, double to) {
  SoundLevels s;
  const size_t a = clamp_index(w, from), b = clamp_index(w, to);
  if (b <= a) return s;
  double ll = 0, rr = 0, mid = 0, side = 0;
  float peak = 0;
  for (size_t i = a; i < b; ++i) {
    const double l = w.left[i], r = w.right[i];
    ll += l * l;
    rr += r * r;
    mid += (l + r) * (l + r) / 4;
    side += (l - r) * (l - r) / 4;
    peak = std::max({peak, std::fabs(w.left[i]), std::fabs(w.right[i])});
  }
  const double n = static_cast<double>(b - a);
  s.rms_db = sound_db(std::sqrt((ll + rr) / (2 * n)));
  s.peak_db = sound_db(peak);
  s.side_mid_db = sound_db(std::sqrt(side / n)) - sound_db(std::sqrt(mid / n));
  s.balance_db = sound_db(std::sqrt(rr / n)) - sound_db(std::sqrt(ll / n));
  return s;
}

double sound_largest_jump(const StereoWav& w) {
  float largest = 0;
  for (size_t i = 1; i < w.left.size(); ++i)
    largest = std::max({largest, std::fabs(w.left[i] - w.left[i - 1]), std::fabs(w.right[i] - w.right[i - 1])});
  return largest;
}

std::vector<double> sound_jumps(const StereoWav& w, float threshold) {
  std::vector<double> at;
  for (size_t i = 1; i < w.left.size(); ++i)
    if (std::fabs(w.left[i] - w.left[i - 1]) > threshold || std::fabs(w.right[i] - w.right[i - 1]) > threshold)
      at.push_back(static_cast<double>(i) / w.rate);
  return at;
}

// The mid signal is cut into 8192-sample Hann-windowed blocks that advance by half a block, and
// their power spectra are summed. Bins in [lo_hz, hi_hz), excluding DC, are added and scaled to a
// mean square. A range shorter than one block gives -180.
double sound_band_db(const StereoWav& w, double from, double to, double lo_hz, double hi_hz) {
  constexpr size_t N = 8192;
  const size_t a = clamp_index(w, from), b = clamp_index(w, to);
  std::vector<double> power(N / 2, 0.0);
  int blocks = 0;
  for (size_t at = a; at + N <= b; at += N / 2, ++blocks) {
    std::vector<double> re(N), im(N, 0.0);
    for (size_t i = 0; i < N; ++i) {
      const double win = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / N);
      re[i] = 0.5 * (w.left[at + i] + w.right[at + i]) * win;
    }
    sound_fft(re, im);
    for (size_t k = 0; k < N / 2; ++k) power[k] += re[k] * re[k] + im[k] * im[k];
  }
  if (blocks == 0) return -180.0;
  double sum = 0;
  for (size_t k = 1; k < N / 2; ++k) {
    // A bin is rate / 8192 wide, about 5.38 Hz at 44100 Hz, so bin 186 sits near 1001 Hz.
    const double f = static_cast<double>(k) * w.rate / N;
    if (f >= lo_hz && f < hi_hz) sum += power[k];
  }
  // Hann window: power gain 3/8; a full-scale sine gives (N/2)^2 * 3/8 / 2 per block.
  const double mean_square = sum / blocks * 2.0 / (static_cast<double>(N) * N * 0.375);
  return sound_db(std::sqrt(mean_square));
}

namespace {

// Calls f(index, step, ratio) for every step above min_step of either channel.
template <typename F>
void each_step_ratio(const StereoWav& w, double min_step, F f) {
  constexpr size_t HALF = 220;  // 5 ms at 44.1 kHz
  const size_t n = w.left.size();
  if (n < 2) return;
  for (const std::vector<float>* ch : {&w.left, &w.right}) {
    const std::vector<float>& x = *ch;
    // sum[b] - sum[a] is the total of the squared steps a..b-1, so each neighbourhood costs
    // constant time.
    std::vector<double> sum(n + 1, 0.0);  // prefix sums of squared steps; step i is x[i] - x[i - 1]
    for (size_t i = 1; i < n; ++i) {
      const double d = x[i] - x[i - 1];
      sum[i + 1] = sum[i] + d * d;
    }
    for (size_t i = 1; i < n; ++i) {
      const double d = std::fabs(x[i] - x[i - 1]);
      if (d <= min_step) continue;
      const size_t a = i > HALF ? i - HALF : 1, b = std::min(n, i + HALF + 1);
      // Removes the step itself and divides by the number of other steps in the window, leaving
      // their mean square.
      const double around = (sum[b] - sum[a] - d * d) / static_cast<double>(b - a - 1);
      // The 1e-20 floor keeps the ratio finite; a step after exact silence gets a huge ratio.
      f(i, d, d / std::sqrt(std::max(around, 1e-20)));
    }
  }
}

}  // namespace

std::vector<SoundClick> sound_clicks(const StereoWav& w, double min_step, double ratio) {
  std::vector<SoundClick> out;
  each_step_ratio(w, min_step, [&](size_t i, double d, double r) {
    if (r > ratio) out.push_back({static_cast<double>(i) / w.rate, d, r});
  });
  // Left is scanned fully before right, so sorting merges the two channels into time order.
  std::sort(out.begin(), out.end(), [](const SoundClick& a, const SoundClick& b) { return a.seconds < b.seconds; });
  return out;
}

double sound_largest_click_ratio(const StereoWav& w, double min_step) {
  double largest = 0;
  each_step_ratio(w, min_step, [&](size_t, double, double r) { largest = std::max(largest, r); });
  return largest;
}

namespace {

// One second-order section, direct form I.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The K-weighting's two stages (a high shelf, then a high pass) at `rate`,
// from the analogue prototypes BS.1770 specifies at 48 kHz.
void k_weighting(double rate, Biquad* shelf, Biquad* high_pass) {
  const double pi = 3.14159265358979323846;
  double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
  // Bilinear transform prewarped with tan(pi f0 / rate), so the corner stays at f0 at any sample
  // rate.
  double k = std::tan(pi * f0 / rate);
  const double vh = std::pow(10.0, g / 20.0), vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  *shelf = Biquad{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(pi * f0 / rate);
  a0 = 1.0 + k / q + k * k;
  *high_pass = Biquad{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

}  // namespace

double sound_loudness_lufs(const StereoWav& w) {
  if (w.rate <= 0 || w.left.empty()) return -180;
  // At 44.1 kHz a step is 4410 samples; samples after the last full step are ignored.
  const size_t step = size_t(w.rate) / 10;  // 100 ms
  std::vector<double> power;                 // per 100 ms step: the K-weighted power of both channels
  Biquad s[2], h[2];
  // Each channel gets its own filter state, because the biquads remember past samples.
  for (int c = 0; c < 2; ++c) k_weighting(w.rate, &s[c], &h[c]);
  double sum = 0;
  for (size_t i = 0; i < w.left.size(); ++i) {
    const double l = h[0].run(s[0].run(w.left[i])), r = h[1].run(s[1].run(w.right[i]));
    // Left and right are weighted equally, as BS.1770 does for the two front channels.
    sum += l * l + r * r;
    if ((i + 1) % step == 0) {
      power.push_back(sum / double(step));
      sum = 0;
    }
  }
  std::vector<double> blocks;  // 400 ms blocks, overlapping by 300 ms
  // Four consecutive 100 ms powers make one 400 ms block; under 400 ms of sound leaves no blocks,
  // and the result is -180.
  for (size_t i = 0; i + 4 <= power.size(); ++i) blocks.push_back((power[i] + power[i + 1] + power[i + 2] + power[i + 3]) / 4);
  auto lufs = [](double z) { return z > 0 ? -0.691 + 10 * std::log10(z) : -180.0; };
  // Returns the mean power of the blocks louder than gate LUFS, or 0 when none pass.
  auto gated_mean = [&](double gate) {
    double total = 0;
    size_t n = 0;
    for (double z : blocks)
      if (lufs(z) > gate) total += z, ++n;
    return n ? total / double(n) : 0.0;
  };
  const double ungated = gated_mean(-70);
  if (ungated <= 0) return -180;
  // Relative gate: for example, an ungated mean of -20 LUFS keeps only blocks above -30 LUFS and
  // averages those.
  return lufs(gated_mean(lufs(ungated) - 10));
}

size_t sound_clipped_samples(const StereoWav& w) {
  size_t n = 0;
  for (const std::vector<float>* ch : {&w.left, &w.right})
    for (float v : *ch) n += v >= 32767.0f / 32768.0f || v <= -1.0f;
  return n;
}
