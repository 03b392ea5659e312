#include "tools/onsets.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

bool sound_read_raw(const std::string& path, int rate, StereoWav* w, std::string* error, size_t block,
                    size_t* dropped) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  w->rate = rate;
  w->left.clear();
  w->right.clear();
  const size_t frames = bytes.size() / 4;
  const size_t step = block > 0 ? block : frames;
  size_t left_out = 0;
  for (size_t start = 0; start < frames; start += step) {
    const size_t end = std::min(frames, start + step);
    if (block > 0 && std::all_of(bytes.begin() + std::ptrdiff_t(start * 4), bytes.begin() + std::ptrdiff_t(end * 4),
                                 [](unsigned char b) { return b == 0; })) {
      ++left_out;
      continue;
    }
    for (size_t i = start; i < end; ++i) {
      const unsigned char* p = &bytes[i * 4];
      w->left.push_back(static_cast<float>(static_cast<int16_t>(p[0] | p[1] << 8)) / 32768.0f);
      w->right.push_back(static_cast<float>(static_cast<int16_t>(p[2] | p[3] << 8)) / 32768.0f);
    }
  }
  if (dropped != nullptr) *dropped = left_out;
  return true;
}

namespace {

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

std::vector<double> sound_onsets(const StereoWav& w, double sensitivity) {
  std::vector<double> onsets;
  if (w.rate <= 0) return onsets;
  // About 23 ms a window, a quarter of it a step, at any rate.
  size_t n = 1;
  while (double(n) < 0.0232 * w.rate) n *= 2;
  const size_t hop = n / 4;
  const size_t length = w.left.size();
  if (length < n * 2) return onsets;

  std::vector<double> window(n);
  for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
  std::vector<double> re(n), im(n), previous(n / 2, 0.0), flux;
  for (size_t start = 0; start + n <= length; start += hop) {
    for (size_t i = 0; i < n; ++i) {
      re[i] = 0.5 * (double(w.left[start + i]) + double(w.right[start + i])) * window[i];
      im[i] = 0;
    }
    sound_fft(re, im);
    double f = 0;
    for (size_t k = 1; k < n / 2; ++k) {
      const double level = std::log1p(std::hypot(re[k], im[k]));
      if (start > 0) f += std::max(0.0, level - previous[k]);
      previous[k] = level;
    }
    flux.push_back(f);
  }

  // A peak of the flux over its surroundings: larger than its neighbours
  // within 30 ms, and well above the local median (the steady texture of
  // the music) and a share of the loud peaks of the whole file.
  const double seconds_per_step = double(hop) / w.rate;
  const auto steps = [&](double s) { return static_cast<size_t>(std::ceil(s / seconds_per_step)); };
  const size_t near = steps(0.03), around = steps(0.5);
  std::vector<double> sorted = flux;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 95 / 100];
  double last = -1.0;
  for (size_t t = 1; t + 1 < flux.size(); ++t) {
    const size_t lo = t > near ? t - near : 0, hi = std::min(flux.size(), t + near + 1);
    if (*std::max_element(flux.begin() + static_cast<std::ptrdiff_t>(lo), flux.begin() + static_cast<std::ptrdiff_t>(hi)) != flux[t])
      continue;
    const size_t alo = t > around ? t - around : 0, ahi = std::min(flux.size(), t + around + 1);
    const double local = median_of(std::vector<double>(flux.begin() + static_cast<std::ptrdiff_t>(alo),
                                                       flux.begin() + static_cast<std::ptrdiff_t>(ahi)));
    if (flux[t] < sensitivity * (1.5 * local + 0.2 * loud)) continue;
    // The onset is where the rise begins, not where it peaks: two players
    // of one note may shape its attack differently.
    size_t rise = t;
    while (rise > lo && flux[rise - 1] > 0.5 * flux[t]) --rise;
    const double time = (double(rise * hop) + double(n) / 2) / w.rate;
    if (last >= 0 && time - last < ONSET_MIN_GAP) continue;
    onsets.push_back(time);
    last = time;
  }
  return onsets;
}

SoundSpan sound_span(const StereoWav& w, double floor_db) {
  const float floor = static_cast<float>(std::pow(10.0, floor_db / 20.0));
  const auto loud = [&](size_t i) { return std::fabs(w.left[i]) > floor || std::fabs(w.right[i]) > floor; };
  SoundSpan s;
  if (w.rate <= 0) return s;
  size_t first = 0, last = w.left.size();
  while (first < w.left.size() && !loud(first)) ++first;
  if (first == w.left.size()) return s;
  while (last > first && !loud(last - 1)) --last;
  s.first = double(first) / w.rate;
  s.last = double(last) / w.rate;
  return s;
}

namespace {

// The nearest element of the sorted `times` to t, as a signed difference
// (element - t); a huge value if there is none.
double nearest(const std::vector<double>& times, double t) {
  auto it = std::lower_bound(times.begin(), times.end(), t);
  double best = 1e30;
  if (it != times.end()) best = *it - t;
  if (it != times.begin() && std::fabs(*(it - 1) - t) < std::fabs(best)) best = *(it - 1) - t;
  return best;
}

size_t pairs_within(const std::vector<double>& first, const std::vector<double>& second, double shift,
                    double from, double to, double tolerance) {
  size_t count = 0;
  for (double t : second) {
    const double s = t + shift;
    if (s < from || s > to) continue;
    if (std::fabs(nearest(first, s)) <= tolerance) ++count;
  }
  return count;
}

}  // namespace

OnsetSet sound_onset_set(const StereoWav& w, double sensitivity) {
  return {sound_onsets(w, sensitivity), sound_onsets(w, sensitivity * 0.5), sound_span(w)};
}

OnsetMatch sound_match_onsets(const OnsetSet& first_set, const OnsetSet& second_set, double tolerance) {
  const std::vector<double>& first = first_set.clear;
  const std::vector<double>& second = second_set.clear;
  const SoundSpan first_span = first_set.span, second_span = second_set.span;
  OnsetMatch m;
  const double coarse = first_span.first - second_span.first;
  // Refined on the first half minute: the shift (1 ms steps, 0.3 s either
  // way) that pairs the most onsets, the middle of the best run of shifts.
  const double from = first_span.first, to = std::min(first_span.first + 30.0, first_span.last);
  size_t best = 0;
  int run_start = 0, run_end = 0;
  for (int ms = -300; ms <= 300; ++ms) {
    const size_t c = pairs_within(first, second, coarse + ms / 1000.0, from, to, tolerance);
    if (c > best) {
      best = c;
      run_start = run_end = ms;
    } else if (c == best && run_end == ms - 1) {
      run_end = ms;
    }
  }
  m.offset = coarse + (run_start + run_end) / 2 / 1000.0;
  // Then centred on the pairs it makes: their median difference.
  std::vector<double> near;
  for (double t : second) {
    const double s = t + m.offset;
    if (s < from || s > to) continue;
    const double d = nearest(first, s);
    if (std::fabs(d) <= tolerance) near.push_back(-d);
  }
  if (!near.empty()) m.offset -= median_of(near);

  // The stretch both cover, less the last tenth of a second (a stop cuts
  // the sound there in one and not the other).
  const double begin = std::max(first_span.first, second_span.first + m.offset);
  const double end = std::min(first_span.last, second_span.last + m.offset) - 0.1;
  std::vector<double> second_all;
  for (double t : second_set.faint) second_all.push_back(t + m.offset);

  double sum = 0, sum_t = 0, sum_d = 0, sum_tt = 0, sum_td = 0;
  size_t pairs = 0;
  for (double t : first) {
    if (t < begin || t > end) continue;
    ++m.first_count;
    const double d = nearest(second_all, t);
    if (std::fabs(d) > tolerance) {
      m.unmatched_first.push_back(t);
      continue;
    }
    ++m.first_matched;
    ++pairs;
    sum += d;
    m.largest_ms = std::max(m.largest_ms, std::fabs(d) * 1000.0);
    sum_t += t;
    sum_d += d;
    sum_tt += t * t;
    sum_td += t * d;
  }
  for (double t : second) {
    const double s = t + m.offset;
    if (s < begin || s > end) continue;
    ++m.second_count;
    if (std::fabs(nearest(first_set.faint, s)) <= tolerance) ++m.second_matched;
  }
  if (pairs > 0) m.mean_ms = sum / double(pairs) * 1000.0;
  const double denominator = double(pairs) * sum_tt - sum_t * sum_t;
  if (pairs > 1 && denominator > 0)
    m.drift_ms_per_minute = (double(pairs) * sum_td - sum_t * sum_d) / denominator * 1000.0 * 60.0;
  return m;
}
