// Measures the show's pace as a viewer meets it: pacereport [--demo PATH]
// [--data DIR] [--fps N]. Runs the show headless (N frames a second, 60 by
// default) and prints
//  - the longest run of identical frames before the last 4 s, and the
//    longest runs with the part they fall in;
//  - the run of identical (white) frames between parts 12 and 13;
//  - part 1: the frames in which the logo lies over the title;
//  - part 14: the longest time a greeting is followed by no text;
//  - the end: how long the picture is black and the sound silent;
//  - the mask: the share of each layer.
// It needs the frames of parts 1 and 14 as PNG (written to a temporary
// folder and removed) and the sound as a WAV file.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/export/png.h"
#include "host/export/run_digest.h"
#include "tools/paint_mask.h"
#include "tools/sound_measure.h"
#include "tools/timeline.h"

namespace fs = std::filesystem;

namespace {

int fps = 60;

// Seconds of the show at which part `p` ends (its end value's row).
double part_end_seconds(int p) { return timeline::row_seconds(timeline::EVENTS[timeline::part_end_event(p)].row); }
double frame_seconds(long frame) { return static_cast<double>(frame) / fps; }
// The part that frame `frame` (from 1) belongs to, by the timeline.
int part_of(long frame) {
  const double t = frame_seconds(frame);
  for (int p = 1; p <= 15; ++p)
    if (t <= part_end_seconds(p)) return p;
  return 15;
}

bool run(const std::string& command) {
  const std::string quiet = command + " > /dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) {
    std::fprintf(stderr, "pacereport: failed: %s\n", command.c_str());
    return false;
  }
  return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool read_png(const std::string& path, std::vector<uint32_t>* px) {
  int w = 0, h = 0;
  return png_decode(read_file(path), px, &w, &h) && w == 320 && h == 240;
}

std::string frame_path(const std::string& dir, long n) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame%06ld.png", n);
  return dir + name;
}

struct Run {
  long first = 0, last = 0;  // frames, from 1
  long length() const { return last - first + 1; }
};

std::string describe(const Run& r) {
  char s[128];
  std::snprintf(s, sizeof s, "%ld frames (%ld-%ld, %.2f-%.2f s, part %d)", r.length(), r.first, r.last,
                frame_seconds(r.first - 1), frame_seconds(r.last), part_of(r.first));
  return s;
}

// Runs of equal picture hashes, longest first.
std::vector<Run> identical_runs(const std::vector<uint64_t>& hashes, long until) {
  std::vector<Run> runs;
  long start = 1;
  for (long i = 2; i <= until + 1; ++i) {
    if (i <= until && hashes[static_cast<size_t>(i - 1)] == hashes[static_cast<size_t>(i - 2)]) continue;
    if (i - start >= 2) runs.push_back({start, i - 1});
    start = i;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.length() > b.length(); });
  return runs;
}

// Part 1: the logo (75 rows, copied with its top at row 20 x value) and the
// title (rows 100-123 from x 100). The logo's height is found by matching
// its rows; the title is there from the first frame with the value 4.
void part_one(const std::string& dir, const std::vector<uint32_t>& logo, long frames) {
  const auto in_title = [](int x, int y) { return y >= 100 && y <= 123 && x >= 100 && x < 228; };
  const auto covers = [](int v) { return 20 * v <= 123 && 20 * v + 74 >= 100; };
  bool title = false;
  long covered = 0, unknown = 0;
  Run current{0, -1}, longest{0, -1};
  std::vector<Run> runs;
  for (long n = 1; n <= frames; ++n) {
    std::vector<uint32_t> px;
    if (!read_png(frame_path(dir, n), &px)) break;
    int found = -1;
    for (int v = 0; v <= 8 && found < 0; ++v) {
      bool match = true;
      for (int y = 0; y < 240 && match; ++y)
        for (int x = 0; x < 320 && match; ++x) {
          if (in_title(x, y)) continue;
          const int ly = y - 20 * v;
          const uint32_t want = ly >= 0 && ly < 75 ? logo[static_cast<size_t>(ly * 320 + x)] : 0;
          match = (px[static_cast<size_t>(y * 320 + x)] & 0xFFFFFF) == want;
        }
      if (match) found = v;
    }
    if (found < 0) {
      ++unknown;
      continue;
    }
    if (found == 4) title = true;
    const bool over = title && covers(found);
    if (over) {
      ++covered;
      if (current.last == n - 1 && current.length() > 0) current.last = n;
      else current = {n, n};
      if (current.length() > longest.length()) longest = current;
    } else if (current.length() > 1) {
      runs.push_back(current);
      current = {0, -1};
    } else {
      current = {0, -1};
    }
  }
  if (current.length() > 1) runs.push_back(current);
  std::printf("part 1, logo over the title: %ld frames in all, longest %ld in a row", covered,
              longest.length() > 0 ? longest.length() : 0);
  if (unknown) std::printf(" (%ld frames not read)", unknown);
  std::printf("\n");
  for (const Run& r : runs)
    std::printf("  %ld frames at %.2f-%.2f s\n", r.length(), frame_seconds(r.first - 1), frame_seconds(r.last));
}

// Part 14 (and the start of 15): text in rows 80-127 is a greeting or the
// farewell; the text is pure grey where the plasma never is.
bool has_text(const std::vector<uint32_t>& px) {
  int grey = 0;
  for (int y = 80; y < 128; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t p = px[static_cast<size_t>(y * 320 + x)];
      const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      grey += r == g && g == b && r >= 160;
    }
  return grey >= 20;
}

void part_fourteen(const std::string& dir, long frames) {
  long first_text = -1, previous_text = -1, texts = 0;
  Run longest{0, -1};
  std::vector<Run> gaps;
  for (long n = 1; n <= frames; ++n) {
    std::vector<uint32_t> px;
    if (!read_png(frame_path(dir, n), &px)) break;
    if (!has_text(px)) continue;
    ++texts;
    if (first_text < 0) first_text = n;
    if (previous_text >= 0 && n - previous_text > 1) {
      const Run gap{previous_text + 1, n - 1};
      gaps.push_back(gap);
      if (gap.length() > longest.length()) longest = gap;
    }
    previous_text = n;
  }
  std::printf("part 14, greetings: text on %ld frames from frame %ld; %zu gaps, longest %ld frames (%.2f s)\n",
              texts, first_text, gaps.size(), std::max(0L, longest.length()),
              static_cast<double>(std::max(0L, longest.length())) / fps);
}

}  // namespace

int main(int argc, char** argv) {
  std::string demo = "build/bin/demo", data = "data";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--demo" && i + 1 < argc) demo = argv[++i];
    else if (a == "--data" && i + 1 < argc) data = argv[++i];
    else if (a == "--fps" && i + 1 < argc) {
      long rate = 0;
      if (!parse_long(argv[++i], 10, 240, &rate)) {
        std::fprintf(stderr, "pacereport: --fps needs a frame rate from 10 to 240\n");
        return 2;
      }
      fps = int(rate);
    }
    else {
      std::printf(
          "usage: pacereport [--demo PATH] [--data DIR] [--fps N]\n"
          "Runs the show headless and prints its dead time: identical frames, the\n"
          "white hold, the logo over the title, gaps between greetings, black and\n"
          "silence at the end, and the mask's layers.\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  char pattern[] = "/tmp/pacereport.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::fprintf(stderr, "pacereport: cannot make a temporary folder\n");
    return 1;
  }
  const std::string tmp = pattern;
  const std::string rate = " --fps " + std::to_string(fps);
  std::fprintf(stderr, "pacereport: running the show (%d fps)...\n", fps);
  bool ok = run(demo + " --headless" + rate + " --hashes " + tmp + "/show.hashes --wav " + tmp + "/show.wav");
  const long part1_frames = std::lround(part_end_seconds(1) * fps) + 2;
  const long part14_frames = std::lround((part_end_seconds(14) - part_end_seconds(13) + 1.0) * fps);
  ok = ok && run(demo + " --headless" + rate + " --frames " + std::to_string(part1_frames) + " --dump-frames " +
                 tmp + "/p1");
  ok = ok && run(demo + " --headless" + rate + " --part 14 --frames " + std::to_string(part14_frames) +
                 " --dump-frames " + tmp + "/p14");
  if (!ok) {
    fs::remove_all(tmp);
    return 1;
  }

  // Identical frames.
  std::vector<uint64_t> hashes;
  {
    std::ifstream f(tmp + "/show.hashes");
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream s(line);
      std::string number, picture;
      s >> number >> picture;
      if (number == "sound") break;
      hashes.push_back(std::stoull(picture, nullptr, 16));
    }
  }
  const long frames = static_cast<long>(hashes.size());
  std::printf("frames: %ld (%.2f s at %d fps)\n", frames, frame_seconds(frames), fps);
  const std::vector<Run> runs = identical_runs(hashes, frames - 4 * fps);
  if (!runs.empty()) std::printf("longest run of identical frames before the last 4 s: %s\n", describe(runs[0]).c_str());
  for (size_t i = 1; i < runs.size() && i < 6; ++i) std::printf("  next: %s\n", describe(runs[i]).c_str());
  const std::vector<Run> all = identical_runs(hashes, frames);
  Run white{0, -1};
  for (const Run& r : all)
    if ((part_of(r.first) == 12 || part_of(r.last) == 12) && r.length() > white.length()) white = r;
  std::printf("part 12, white hold: %s\n", white.length() > 0 ? describe(white).c_str() : "none");

  // The end: black frames and silence.
  std::vector<uint32_t> black(320 * 240, 0);
  const uint64_t black_hash = digest_words(black.data(), black.size());
  long black_from = frames + 1;
  while (black_from > 1 && hashes[static_cast<size_t>(black_from - 2)] == black_hash) --black_from;
  StereoWav wav;
  std::string error;
  if (sound_read_wav(tmp + "/show.wav", &wav, &error)) {
    // The last 10 ms above -50 dBFS (the level the sound tests call ended)
    // and above -60 dBFS (where a tail that rings on stops being heard).
    double last50 = 0, last60 = 0;
    const double step = 0.01;
    for (double t = 0; t + step <= wav.seconds(); t += step) {
      const double peak = sound_levels(wav, t, t + step).peak_db;
      if (peak > -50.0) last50 = t + step;
      if (peak > -60.0) last60 = t + step;
    }
    const double end = wav.seconds();
    const double black_s = frame_seconds(frames) - frame_seconds(black_from - 1);
    std::printf("the end: show %.2f s; last sound above -50 dB at %.2f s, above -60 dB at %.2f s (silent %.2f s); "
                "picture black for %.2f s (from frame %ld); black and silent %.2f s\n",
                end, last50, last60, end - last60, black_s, black_from, std::min(black_s, end - last60));
    // The picture's fade ends on the last frame that is not black; the sound
    // has rung out when it last rises above -60 dB.
    const double fade_end = frame_seconds(black_from - 1);
    std::printf("  unchanged black at the end: %ld frames (%.2f s); the fade ends %.2f s %s the sound rings out\n",
                frames - black_from + 1, black_s, std::fabs(last60 - fade_end), fade_end <= last60 ? "before" : "after");
  } else {
    std::printf("the end: %s\n", error.c_str());
  }

  // Part 1 and part 14 from their frames.
  const std::vector<uint8_t> raw = read_file(data + "/kestrina.raw");
  if (raw.size() >= 800 + 320 * 75) {
    std::vector<uint32_t> logo(320 * 75);
    for (size_t i = 0; i < logo.size(); ++i) {
      const uint8_t* c = raw.data() + 32 + 3 * raw[800 + i];
      logo[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
    }
    part_one(tmp + "/p1", logo, part1_frames);
  }
  part_fourteen(tmp + "/p14", part14_frames);

  // The mask's layers.
  const std::vector<uint8_t> mask = read_file(data + "/logo2.raw");
  if (mask.size() == static_cast<size_t>(MASK_WIDTH * MASK_HEIGHT)) {
    std::map<int, long> count;
    for (uint8_t v : mask) ++count[v];
    const auto share = [&](int layer) { return 100.0 * static_cast<double>(count[layer]) / static_cast<double>(mask.size()); };
    std::printf("mask: layer 1 %.1f %%, layer 2 %.1f %%, layer 4 %.1f %% of %zu bytes\n", share(1), share(2),
                share(4), mask.size());
  }
  fs::remove_all(tmp);
  return 0;
}
