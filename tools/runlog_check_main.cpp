// runlog_check LOG [--parts N]: checks the log of the DOS program's real-time
// run (KESTRIN /LOG): every part from 1 on came in order (through part N,
// and the first frame of the next, when given), every sync value the music
// sent arrived in the order of the show's timeline and none was lost. Prints
// how late each part and each value was noticed against the timeline (from
// the frame clock's own times; informative: a loaded or slow machine notices
// later, never out of order). Exit status 0 when the order holds, 1 when
// not, 2 when the log cannot be read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli.h"
#include "tools/timeline.h"

namespace {

struct Entry {
  std::string kind;
  unsigned value = 0;
  unsigned long frame = 0;
  double time = 0;  // units
};

// The values the player sends, in order: one per row (a row's events go out
// in one tick, which keeps only the last).
std::vector<unsigned> expected_syncs() {
  std::vector<unsigned> v;
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) {
    const bool last_of_row = i + 1 == timeline::EVENT_COUNT || timeline::EVENTS[i + 1].row != timeline::EVENTS[i].row;
    if (last_of_row) v.push_back(timeline::EVENTS[i].value);
  }
  return v;
}

std::vector<double> expected_sync_units() {
  std::vector<double> v;
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) {
    const bool last_of_row = i + 1 == timeline::EVENT_COUNT || timeline::EVENTS[i + 1].row != timeline::EVENTS[i].row;
    if (last_of_row) v.push_back(timeline::row_units(timeline::EVENTS[i].row));
  }
  return v;
}

double ms(double units) { return units / timeline::FRAME_UNITS_PER_SECOND * 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && !std::strcmp(argv[2], "--parts"))) {
    std::fprintf(stderr, "usage: runlog_check LOG [--parts N]\n");
    return 2;
  }
  long wanted = timeline::PART_COUNT;
  if (argc == 4 && !parse_long(argv[3], 1, timeline::PART_COUNT, &wanted)) {
    std::fprintf(stderr, "runlog_check: --parts needs a number of parts from 1 to %d\n", timeline::PART_COUNT);
    return 2;
  }
  const int parts = int(wanted);
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "runlog_check: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<Entry> entries;
  unsigned long frames = 0, lost = 0;
  double first_release = 0, last_release = 0;  // the frame clock's, units
  bool closed = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string kind, w1, w2;
    words >> kind;
    if (kind == "frames") {
      words >> frames >> w1 >> lost >> w2 >> first_release >> last_release;
      closed = true;
      continue;
    }
    Entry e;
    e.kind = kind;
    std::string value;
    words >> value >> w1 >> e.frame >> w2 >> e.time;
    if ((kind != "part" && kind != "sync") || w1 != "frame" || w2 != "time") {
      std::fprintf(stderr, "runlog_check: unreadable line: %s\n", line.c_str());
      return 2;
    }
    e.value = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, kind == "sync" ? 16 : 10));
    entries.push_back(e);
  }

  std::vector<std::string> faults;
  if (!closed) faults.push_back("the log has no closing line (the program did not reach its exit)");
  if (lost != 0) faults.push_back(std::to_string(lost) + " events were lost");

  // Parts: 1, 2, ... in order, through `parts` (and the next one's first
  // frame when the run was told to stop after `parts`).
  const std::vector<unsigned> want = expected_syncs();
  const std::vector<double> want_units = expected_sync_units();
  unsigned next_part = 1;
  size_t next_sync = 0;
  double music_start = 1e30;  // earliest (noticed - timeline) over the values: the music's start on the clock
  std::vector<double> sync_late;
  std::printf("part  first frame  time (units)  timeline start\n");
  unsigned long part_first_frame = 0;
  double part_first_time = 0;
  // Frames a second of each part played to its end, and the slowest.
  double slowest = 1e30;
  const auto part_rate = [&](unsigned long frame, double time) {
    const double seconds = (time - part_first_time) / timeline::FRAME_UNITS_PER_SECOND;
    if (seconds <= 0) return;
    const double fps = double(frame - part_first_frame) / seconds;
    slowest = std::min(slowest, fps);
    std::printf("        %lu frames in %.2f s: %.1f frames a second\n", frame - part_first_frame, seconds, fps);
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.kind == "part") {
      if (e.value != next_part) {
        faults.push_back("part " + std::to_string(e.value) + " came where part " + std::to_string(next_part) +
                         " was due");
        next_part = e.value;
      }
      if (e.value >= 2) part_rate(e.frame, e.time);
      part_first_frame = e.frame;
      part_first_time = e.time;
      // The first frame's wait holds the start's loading: part 1 counts from
      // the first release.
      if (e.value == 1 && e.frame == 1) {
        part_first_frame = 2;
        part_first_time = first_release;
      }
      std::printf("%4u  %11lu  %12.2f", e.value, e.frame, e.time);
      if (e.value >= 1 && e.value <= unsigned(timeline::PART_COUNT))
        std::printf("  %14.2f", timeline::part_start_units(int(e.value)));
      std::printf("\n");
      ++next_part;
    } else {
      if (next_sync >= want.size()) {
        faults.push_back("a sync value after the last one of the timeline");
        continue;
      }
      if (e.value != want[next_sync]) {
        char text[96];
        std::snprintf(text, sizeof text, "sync value %zu is %02X where the timeline has %02X", next_sync, e.value,
                      want[next_sync]);
        faults.push_back(text);
      }
      sync_late.push_back(e.time - want_units[next_sync]);
      music_start = std::min(music_start, e.time - want_units[next_sync]);
      ++next_sync;
    }
  }
  // The last part, if it ran for a while, up to the last release.
  if (closed && part_first_frame != 0 && frames > part_first_frame + 10) part_rate(frames, last_release);
  const unsigned last_part = next_part - 1;
  if (int(last_part) < parts) faults.push_back("the run ended in part " + std::to_string(last_part));
  // Every value of the parts played to their end (those whose next part
  // began) must have arrived, up to and including the last one's end value.
  const int played = int(last_part) > parts ? parts : int(last_part) - 1;
  if (played >= 1) {
    const double end_units = timeline::part_end_units(played);
    size_t due = 0;
    while (due < want_units.size() && want_units[due] <= end_units + 1e-9) ++due;
    if (next_sync < due)
      faults.push_back("only " + std::to_string(next_sync) + " of the " + std::to_string(due) +
                       " sync values of parts 1-" + std::to_string(played) + " arrived");
  }

  if (!sync_late.empty()) {
    for (double& d : sync_late) d -= music_start;
    std::vector<double> sorted = sync_late;
    std::sort(sorted.begin(), sorted.end());
    std::printf("sync values: %zu in the timeline's order; noticed after their time on the timeline "
                "(music start at %.2f units): median %.1f ms, 95th percentile %.1f ms, largest %.1f ms\n",
                sync_late.size(), music_start, ms(sorted[sorted.size() / 2]),
                ms(sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)]), ms(sorted.back()));
  }
  std::printf("frames: %lu", frames);
  if (slowest < 1e29) std::printf("; the slowest part: %.1f frames a second", slowest);
  std::printf("\n");
  for (const std::string& f : faults) std::printf("FAULT: %s\n", f.c_str());
  std::printf("%s\n", faults.empty() ? "PASS: parts and sync values in order" : "FAIL");
  return faults.empty() ? 0 : 1;
}
