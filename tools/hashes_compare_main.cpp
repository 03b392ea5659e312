// Compares two runs' hash files (demo --headless --hashes, the i386 build's,
// the DOS program's deterministic mode) part by part: how many frames have
// the same picture and the same sound, and the first frame where each
// differs. A frame belongs to the part whose span of the timeline holds its
// time. Exit status 0 when both files are equal line for line, 1 when they
// differ, 2 when one cannot be read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli.h"
#include "tools/timeline.h"

namespace {

// One line of a hash file: the picture hash, and the sound as the line's third and fourth words
// joined by a space, so both must match for the sound to count as the same.
struct Frame {
  std::string picture, sound;
};

struct Run {
  std::vector<Frame> frames;
  std::string closing;  // "sound <frames> <hash>"
};

// Frames are numbered by their position in the file, not by the line's first word. A line starting
// with "sound" is kept whole as the closing line, and a later one replaces an earlier. False only
// when the file cannot be opened.
bool read_run(const char* path, Run* run) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string number, picture, count, sound;
    words >> number >> picture >> count >> sound;
    if (number == "sound") {
      run->closing = line;
      continue;
    }
    run->frames.push_back({picture, count + " " + sound});
  }
  return true;
}

// Converts the frame's time to timeline units and returns the first part that ends after it;
// frames past the last end go to the last part. At 60 fps, frame 120 lies at 2 seconds, which is 2
// × FRAME_UNITS_PER_SECOND units.
int part_of_frame(size_t index, int fps) {
  double units = double(index) / fps * timeline::FRAME_UNITS_PER_SECOND;
  for (const timeline::Part& p : timeline::PARTS)
    if (units < p.target_end_units) return p.number;
  return timeline::PART_COUNT;
}

struct Tally {
  long frames = 0, same_picture = 0, same_sound = 0;
  long first_picture = 0, first_sound = 0;  // 1-based frame numbers, 0 = none
};

// Nothing compared counts as fully matching, so two empty files report 100 %.
double percent(long part, long whole) { return whole == 0 ? 100.0 : 100.0 * double(part) / double(whole); }

}  // namespace

int main(int argc, char** argv) {
  int fps = 60;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::printf(
          "usage: hashes_compare [--fps N] A B\n"
          "Compares two hash files (demo --hashes) part by part: identical pictures\n"
          "and sound per part and the first frame where each differs.\n"
          "Exit status: 0 equal, 1 different, 2 unreadable.\n");
      return 0;
    }
    if (a == "--fps" && i + 1 < argc) {
      long rate = 0;
      if (!parse_long(argv[++i], 1, 1000, &rate)) {
        std::fprintf(stderr, "hashes_compare: --fps needs a frame rate from 1 to 1000\n");
        return 2;
      }
      fps = int(rate);
      continue;
    }
    files.push_back(argv[i]);
  }
  if (files.size() != 2 || fps < 1) {
    std::fprintf(stderr, "usage: hashes_compare [--fps N] A B (--help for more)\n");
    return 2;
  }
  Run a, b;
  for (int k = 0; k < 2; ++k) {
    if (!read_run(files[k], k == 0 ? &a : &b)) {
      std::fprintf(stderr, "hashes_compare: cannot read %s\n", files[k]);
      return 2;
    }
  }
  // Indexed directly by part number, so slot 0 is never printed.
  Tally parts[timeline::PART_COUNT + 1];
  // Only frames present in both runs are compared; the extra frames of the longer run make the
  // runs unequal but are not tallied.
  const size_t common = std::min(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < common; ++i) {
    Tally& t = parts[part_of_frame(i, fps)];
    ++t.frames;
    // Only the first mismatch per part is kept; adding 1 keeps frame 0 apart from the 0 that means
    // none.
    if (a.frames[i].picture == b.frames[i].picture)
      ++t.same_picture;
    else if (t.first_picture == 0)
      t.first_picture = long(i) + 1;
    if (a.frames[i].sound == b.frames[i].sound)
      ++t.same_sound;
    else if (t.first_sound == 0)
      t.first_sound = long(i) + 1;
  }
  std::printf("part  frames  same pictures      same sound         first differing frame (picture, sound)\n");
  Tally all;
  for (int p = 1; p <= timeline::PART_COUNT; ++p) {
    const Tally& t = parts[p];
    if (t.frames == 0) continue;
    std::printf("%4d  %6ld  %6ld %6.2f %%   %6ld %6.2f %%   %ld, %ld\n", p, t.frames, t.same_picture,
                percent(t.same_picture, t.frames), t.same_sound, percent(t.same_sound, t.frames), t.first_picture,
                t.first_sound);
    all.frames += t.frames;
    all.same_picture += t.same_picture;
    all.same_sound += t.same_sound;
  }
  std::printf(" all  %6ld  %6ld %6.2f %%   %6ld %6.2f %%\n", all.frames, all.same_picture,
              percent(all.same_picture, all.frames), all.same_sound, percent(all.same_sound, all.frames));
  if (a.frames.size() != b.frames.size())
    std::printf("frame counts differ: %zu and %zu\n", a.frames.size(), b.frames.size());
  std::printf("whole sound: %s\n", a.closing == b.closing ? "identical" : "different");
  // Equal needs the same frame count, every common frame matching in picture and sound, and
  // identical closing lines.
  const bool equal = a.frames.size() == b.frames.size() && all.same_picture == all.frames &&
                     all.same_sound == all.frames && a.closing == b.closing;
  return equal ? 0 : 1;
}
