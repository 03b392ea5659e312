// Measures a rendered mix of the music: compose_levels FILE.wav [ROW_SECONDS]
// Prints the peak, the share of samples at full scale, and per section of
// the show the RMS level, the peak and how much of the energy lies below
// 200 Hz and above 4 kHz. ROW_SECONDS is the row length of the player that
// rendered the file (0.1 for players that use the nominal tempo, 0.0992 for
// the show's sound card timing). With --png OUT.png it also draws a
// spectrogram (log frequency 30 Hz - 16 kHz, 0.2 s a column) with the part
// boundaries marked, for looking at the music.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/png.h"
#include "tools/timeline.h"

namespace {

struct Wav {
  int rate = 0, channels = 0;
  std::vector<float> mono;  // -1..1
  float peak = 0;
  size_t clipped = 0;
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool read_wav(const std::string& path, Wav* w) {
  std::ifstream f(path, std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) return false;
  size_t at = 12;
  int bits = 0, format = 0;
  while (at + 8 <= d.size()) {
    const uint32_t size = le32(&d[at + 4]);
    if (!std::memcmp(&d[at], "fmt ", 4)) {
      format = le16(&d[at + 8]);
      w->channels = le16(&d[at + 10]);
      w->rate = static_cast<int>(le32(&d[at + 12]));
      bits = le16(&d[at + 22]);
    } else if (!std::memcmp(&d[at], "data", 4)) {
      const size_t bytes = std::min<size_t>(size, d.size() - at - 8);
      const unsigned char* p = &d[at + 8];
      if (format != 1 || bits != 16 || w->channels < 1) return false;
      const size_t frames = bytes / (2u * static_cast<size_t>(w->channels));
      for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < w->channels; ++c) {
          const int16_t v = static_cast<int16_t>(le16(p + 2 * (i * static_cast<size_t>(w->channels) + static_cast<size_t>(c))));
          const float x = v / 32768.0f;
          w->peak = std::max(w->peak, std::fabs(x));
          if (v >= 32767 || v <= -32767) ++w->clipped;
          sum += x;
        }
        w->mono.push_back(sum / static_cast<float>(w->channels));
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

double db(double v) { return 20.0 * std::log10(std::max(v, 1e-9)); }

void fft(std::vector<double>& re, std::vector<double>& im) {
  const size_t n = re.size();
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
        const double wr = std::cos(a * static_cast<double>(k)), wi = std::sin(a * static_cast<double>(k));
        const double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
        const double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
        re[i + k + len / 2] = re[i + k] - xr;
        im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr;
        im[i + k] += xi;
      }
  }
}

bool spectrogram(const Wav& w, double row_seconds, const std::string& path) {
  const int N = 4096, H = 320;
  const double hop = 0.2;
  const int cols = static_cast<int>(static_cast<double>(w.mono.size()) / w.rate / hop);
  std::vector<uint32_t> px(static_cast<size_t>(cols * H), 0);
  for (int c = 0; c < cols; ++c) {
    std::vector<double> re(N), im(N, 0.0);
    const size_t at = static_cast<size_t>(c * hop * w.rate);
    for (int i = 0; i < N; ++i) {
      const double win = 0.5 - 0.5 * std::cos(2 * M_PI * i / N);
      re[static_cast<size_t>(i)] = at + static_cast<size_t>(i) < w.mono.size() ? w.mono[at + static_cast<size_t>(i)] * win : 0.0;
    }
    fft(re, im);
    for (int y = 0; y < H; ++y) {
      const double f = 30.0 * std::pow(16000.0 / 30.0, static_cast<double>(H - 1 - y) / (H - 1));
      const int bin = std::min(N / 2 - 1, static_cast<int>(f * N / w.rate));
      const double mag = std::sqrt(re[static_cast<size_t>(bin)] * re[static_cast<size_t>(bin)] + im[static_cast<size_t>(bin)] * im[static_cast<size_t>(bin)]);
      const double level = std::clamp((db(mag / N * 4) + 90.0) / 80.0, 0.0, 1.0);
      const auto r = static_cast<uint32_t>(255 * std::min(1.0, level * 1.8));
      const auto g = static_cast<uint32_t>(255 * std::clamp(level * 1.8 - 0.6, 0.0, 1.0));
      const auto b = static_cast<uint32_t>(255 * std::clamp(level < 0.4 ? level * 2 : 1.6 - level * 2, 0.0, 1.0));
      px[static_cast<size_t>(y * cols + c)] = r << 16 | g << 8 | b;
    }
  }
  for (const timeline::Part& p : timeline::PARTS) {
    const int x = static_cast<int>(timeline::EVENTS[timeline::part_end_event(p.number)].row * row_seconds / hop);
    for (int y = 0; y < H; y += 2)
      if (x < cols) px[static_cast<size_t>(y * cols + x)] = 0xFFFFFF;
  }
  std::string error;
  return png_write(path, px.data(), cols, H, cols, &error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: compose_levels FILE.wav [ROW_SECONDS] [--png SPECTROGRAM.png]\n");
    return 2;
  }
  double row_seconds = timeline::ROW_SECONDS;
  std::string png;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--png" && i + 1 < argc) png = argv[++i];
    else row_seconds = std::atof(argv[i]);
  }
  Wav w;
  if (!read_wav(argv[1], &w)) {
    std::fprintf(stderr, "compose_levels: %s is not a 16-bit PCM WAV file\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d Hz, %.1f s, peak %.2f dBFS, %zu samples at full scale\n", argv[1], w.rate,
              static_cast<double>(w.mono.size()) / w.rate, db(w.peak), w.clipped);
  // one-pole splits at 200 Hz and 4 kHz
  const double a_low = 1.0 - std::exp(-2.0 * M_PI * 200.0 / w.rate);
  const double a_high = 1.0 - std::exp(-2.0 * M_PI * 4000.0 / w.rate);
  int from_row = 0;
  double lp1 = 0, lp2 = 0;
  size_t i = 0;
  for (const timeline::Part& p : timeline::PARTS) {
    const int to_row = timeline::EVENTS[timeline::part_end_event(p.number)].row;
    const size_t end = std::min(w.mono.size(), static_cast<size_t>(to_row * row_seconds * w.rate));
    double sum = 0, low = 0, high = 0;
    float peak = 0;
    const size_t begin = i;
    for (; i < end; ++i) {
      const double x = w.mono[i];
      lp1 += a_low * (x - lp1);
      lp2 += a_high * (x - lp2);
      sum += x * x;
      low += lp1 * lp1;
      high += (x - lp2) * (x - lp2);
      peak = std::max(peak, std::fabs(w.mono[i]));
    }
    const double n = std::max<double>(1.0, static_cast<double>(end - begin));
    std::printf("  part %2d rows %4d-%4d: RMS %6.1f dB  peak %6.1f dB  <200 Hz %4.0f%%  >4 kHz %4.1f%%  %s\n",
                p.number, from_row, to_row, db(std::sqrt(sum / n)), db(peak), 100.0 * low / std::max(sum, 1e-12),
                100.0 * high / std::max(sum, 1e-12), p.shows);
    from_row = to_row;
  }
  if (!png.empty() && !spectrogram(w, row_seconds, png)) {
    std::fprintf(stderr, "compose_levels: cannot write %s\n", png.c_str());
    return 1;
  }
  return 0;
}
