// Measures a rendered mix of the music: compose_levels FILE.wav [ROW_SECONDS]
// Prints the peak, the share of samples at full scale, and per section of
// the show the RMS level, the peak and how much of the energy lies below
// 200 Hz and above 4 kHz. ROW_SECONDS is the row length of the player that
// rendered the file (0.1 for players that use the nominal tempo, 0.0992 for
// the show's sound card timing).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: compose_levels FILE.wav [ROW_SECONDS]\n");
    return 2;
  }
  const double row_seconds = argc > 2 ? std::atof(argv[2]) : timeline::ROW_SECONDS;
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
  return 0;
}
