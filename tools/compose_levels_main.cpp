// Measures a rendered mix of the music: compose_levels FILE.wav [ROW_SECONDS]
// [--clicks RATIO] [--png OUT.png]. Prints the peak, the samples at full
// scale, per part and per section of the show the RMS level, the peak, the
// stereo width (side against mid) and the balance, the level in a few
// frequency bands, the largest sample-to-sample step, and the clicks: steps
// above 0.01 of full scale that are more than RATIO times the RMS of the
// steps around them. ROW_SECONDS is the row length of the player that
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

#include "host/cli.h"
#include "host/export/png.h"
#include "tools/sound_measure.h"
#include "tools/timeline.h"

namespace {

struct Wav {
  int rate = 0, channels = 0;
  std::vector<float> mono;  // -1..1
  float peak = 0;
  size_t clipped = 0;
};

double db(double v) { return 20.0 * std::log10(std::max(v, 1e-9)); }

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
    sound_fft(re, im);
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
    std::fprintf(stderr,
                 "usage: compose_levels FILE.wav [ROW_SECONDS] [--png SPECTROGRAM.png] [--clicks RATIO]\n");
    return 2;
  }
  double row_seconds = timeline::ROW_SECONDS;
  double jump = 0;
  std::string png;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--png" && i + 1 < argc) png = argv[++i];
    else if (std::string(argv[i]) == "--clicks" && i + 1 < argc) {
      if (!parse_double(argv[++i], 0, 1e6, &jump)) {
        std::fprintf(stderr, "compose_levels: --clicks needs a ratio from 0 up\n");
        return 2;
      }
    } else if (!parse_double(argv[i], 1e-3, 60, &row_seconds)) {
      std::fprintf(stderr, "compose_levels: ROW_SECONDS needs a time from 0.001 to 60 seconds, not %s\n", argv[i]);
      return 2;
    }
  }
  StereoWav sw;
  std::string error;
  if (!sound_read_wav(argv[1], &sw, &error)) {
    std::fprintf(stderr, "compose_levels: %s\n", error.c_str());
    return 1;
  }
  Wav w;
  w.rate = sw.rate;
  for (size_t i = 0; i < sw.left.size(); ++i) {
    w.mono.push_back(0.5f * (sw.left[i] + sw.right[i]));
    w.peak = std::max({w.peak, std::fabs(sw.left[i]), std::fabs(sw.right[i])});
    w.clipped += (std::fabs(sw.left[i]) >= 32767.0f / 32768) + (std::fabs(sw.right[i]) >= 32767.0f / 32768);
  }
  const double length = sw.seconds();
  std::printf("%s: %d Hz, %.1f s, peak %.2f dBFS, %zu samples at full scale\n", argv[1], w.rate, length,
              db(w.peak), w.clipped);
  auto at_row = [&](int row) { return row * row_seconds; };
  auto report = [&](const char* name, double from, double to) {
    const SoundLevels l = sound_levels(sw, from, to);
    std::printf("  %-34s %6.1f-%6.1f s: RMS %6.1f dB  peak %6.1f dB  side/mid %6.1f dB  R-L %+5.2f dB\n", name,
                from, to, l.rms_db, l.peak_db, l.side_mid_db, l.balance_db);
  };
  int from_row = 0;
  for (const timeline::Part& p : timeline::PARTS) {
    const int to_row = timeline::EVENTS[timeline::part_end_event(p.number)].row;
    char name[64];
    std::snprintf(name, sizeof name, "part %2d", p.number);
    report(name, at_row(from_row), p.number == 15 ? length : at_row(to_row));
    from_row = to_row;
  }
  std::printf("sections:\n");
  auto part_span = [&](int first, int last, const char* name) {
    const double from = first <= 1 ? 0.0 : at_row(timeline::EVENTS[timeline::part_end_event(first - 1)].row);
    const double to = at_row(timeline::EVENTS[timeline::part_end_event(last)].row);
    report(name, from, to);
  };
  part_span(1, 4, "intro (parts 1-4)");
  part_span(6, 6, "tunnel (part 6)");
  part_span(8, 8, "floor (part 8)");
  part_span(10, 11, "climax (parts 10-11)");
  part_span(13, 14, "greetings (parts 13-14)");
  report("farewell (part 15)", at_row(timeline::EVENTS[timeline::part_end_event(14)].row), length);
  report("whole show", 0, length);
  report("last second", length - 1.0, length);
  std::printf("bands (mid, whole show): <35 Hz %.1f dB, 35-100 Hz %.1f dB, 2-4 kHz %.1f dB, 7-9 kHz %.1f dB, "
              "15-17 kHz %.1f dB\n",
              sound_band_db(sw, 0, length, 5, 35), sound_band_db(sw, 0, length, 35, 100),
              sound_band_db(sw, 0, length, 2000, 4000), sound_band_db(sw, 0, length, 7000, 9000),
              sound_band_db(sw, 0, length, 15000, 17000));
  std::printf("largest sample-to-sample step: %.4f\n", sound_largest_jump(sw));
  std::printf("largest click ratio (steps above 0.01): %.1f\n", sound_largest_click_ratio(sw, 0.01));
  if (jump > 0) {
    const std::vector<SoundClick> at = sound_clicks(sw, 0.01, jump);
    std::printf("clicks (steps above 0.01 and %.1f x the steps around): %zu", jump, at.size());
    for (size_t i = 0; i < at.size() && i < 40; ++i)
      std::printf("%s%.3f (%.3f, %.0fx)", i ? ", " : " at ", at[i].seconds, at[i].step, at[i].ratio);
    std::printf("\n");
  }
  if (!png.empty() && !spectrogram(w, row_seconds, png)) {
    std::fprintf(stderr, "compose_levels: cannot write %s\n", png.c_str());
    return 1;
  }
  return 0;
}
