// A module rendered by xmplay and by the independent players (Debian's
// openmpt123 and xmp), read back and measured row by row: level (RMS over
// both channels) and pitch (zero crossings). Each player keeps its own row
// timing (xmplay's tick is the card timer's, a little shorter, except with
// --hq), so every measure takes the middle of a row in that player's own time.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"
#include "tools/sound_measure.h"
#include "tools/xm_testmod.h"

struct Render {
  bool ok = false;
  std::string why;
  double row_seconds = 0;   // length of a row at the module's speed and tempo
  double first_row = 0;     // start of row 0
  std::vector<float> left, right;  // 44,100 Hz
};

// A player's 16-bit stereo render at 44,100 Hz, as the measures take it.
inline bool read_wav16(const std::string& path, Render* r) {
  StereoWav w;
  if (!sound_read_wav(path, &w, &r->why)) return false;
  if (w.rate != 44100) {
    r->why = path + ": not at 44,100 Hz";
    return false;
  }
  r->left = std::move(w.left);
  r->right = std::move(w.right);
  return true;
}

// player: "xmplay", "openmpt123" or "xmp". `extra` goes on the command line.
inline Render render_module(const testmod::Module& m, const std::string& player, const std::string& xmplay_path,
                            const std::string& extra = "") {
  Render r;
  Scratch dir;
  const std::string xm = dir / "fixture.xm", wav = dir / "out.wav";
  if (!testmod::write_file(m, xm)) {
    r.why = "cannot write the module";
    return r;
  }
  std::string command;
  const double tick = 2.5 / m.bpm;
  r.row_seconds = tick * m.speed;
  if (player == "xmplay" && extra.find("--hq") != std::string::npos) {
    // The tracker's time: row 0 starts at once.
    command = xmplay_path + " " + extra + " --wav " + wav + " " + xm;
  } else if (player == "xmplay") {
    // The card's timer counts whole 320 us units; the first row starts after one tick.
    const double card_tick = std::floor(std::floor(15625.0 / m.bpm) / 2) * 320e-6;
    r.row_seconds = card_tick * m.speed;
    // Voices sound one tick after the tick that set them.
    r.first_row = 2 * card_tick;
    command = xmplay_path + " " + extra + " --wav " + wav + " " + xm;
  } else if (player == "openmpt123") {
    command = "openmpt123 -q --render --force --no-float --samplerate 44100 " + extra + " " + xm + " && mv " + xm +
              ".wav " + wav;
  } else {
    command = "xmp -q -f 44100 " + extra + " -o " + wav + " " + xm;
  }
  ProgramRun run = run_program(command);
  if (run.status != 0) {
    r.why = command + ": " + run.out;
    return r;
  }
  r.ok = read_wav16(wav, &r);
  return r;
}

// The sample range of the middle of row k: from `from` to `to` (fractions of the row).
inline void row_span(const Render& r, int k, double from, double to, size_t* a, size_t* b) {
  const double start = r.first_row + k * r.row_seconds;
  *a = std::min(r.left.size(), size_t(std::lrint((start + from * r.row_seconds) * 44100)));
  *b = std::min(r.left.size(), size_t(std::lrint((start + to * r.row_seconds) * 44100)));
}

// Level in dB (total power of both channels) of each of the first `rows`
// rows, or of each of `parts` equal parts of them (the ticks, for parts =
// the speed).
inline std::vector<double> row_levels(const Render& r, int rows, int parts = 1) {
  std::vector<double> out;
  for (int k = 0; k < rows * parts; ++k) {
    size_t a, b;
    // A tick's level after the players' volume ramps, a row's after most of its start.
    const double from = parts > 1 ? 0.5 : 0.25;
    row_span(r, k / parts, (k % parts + from) / parts, (k % parts + 0.95) / parts, &a, &b);
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(r.left[i]) * r.left[i] + double(r.right[i]) * r.right[i];
    out.push_back(b > a ? 10 * std::log10(sum / double(b - a) + 1e-12) : -120.0);
  }
  return out;
}

// Frequency (Hz) of the tone between fractions from and to of row k: upward
// zero crossings of left + right, interpolated between samples.
inline double span_frequency(const Render& r, int k, double from, double to) {
  size_t a, b;
  row_span(r, k, from, to, &a, &b);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) {
    const double p = double(r.left[i - 1]) + r.right[i - 1], q = double(r.left[i]) + r.right[i];
    if (p < 0 && q >= 0) {
      const double t = double(i - 1) + p / (p - q);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 44100.0 / (last - first) : 0;
}

// Frequency (Hz) of the tone in the middle of row k.
inline double row_frequency(const Render& r, int k) { return span_frequency(r, k, 0.3, 0.95); }
