// The show's one timeline: when each part ends and which sync values the
// music sends inside it. The composer places its sync commands from this
// table and the scene generator keys its animation to it, so music and
// pictures cannot drift apart.
//
// Time is counted in rows of the module (speed 5 at 125 BPM). The sound
// card's timer ticks every 62 x 320 us, so a row lasts 99.2 ms, not the
// nominal 100 ms; every conversion below uses the card's period. The frame
// clock counts 1,193,182 / 17,045 units a second. Two rows of part 1 around
// each 4 break the even pace (quick_row below), and a few stretches of the
// tunnel play slower or faster (PACED_ROWS); every other row keeps the time
// of five ticks a row.
//
// Invariants (checked by static_assert below and by tests/content):
//  - events are in playing order, rows never falling; events that share a
//    row are sent in one tick, left to right, so the script sees only the
//    row's last value;
//  - each part's last event is its end value, within half a second of the
//    part's target end time;
//  - the part-by-part value sequence is exactly the demo script's.
#pragma once
#include <cstdint>

namespace timeline {

constexpr int ROW_TICKS = 5;                    // speed
constexpr int BPM = 125;                        // tempo
constexpr int TICK_UNITS_320US = (15625 / BPM) / 2;  // card timer period, 62
constexpr double TICK_SECONDS = TICK_UNITS_320US * 320e-6;
constexpr double ROW_SECONDS = ROW_TICKS * TICK_SECONDS;  // 0.0992
constexpr double FRAME_UNITS_PER_SECOND = 1193182.0 / 17045.0;  // 70.0019
constexpr double TOLERANCE_SECONDS = 0.5;

// Rows of the whole song before it loops to its restart point.
constexpr int SONG_ROWS = 1792;

constexpr double units_seconds(double units) { return units / FRAME_UNITS_PER_SECOND; }

struct Part {
  int number;              // 1-15, as in the demo script
  int target_end_units;    // frame-clock units from the start of the show
  uint8_t end_value;       // the sync value that ends it
  const char* shows;
};

constexpr Part PARTS[] = {
    {1, 550, 0x0F, "logo jumps with the beat, PRESENTS builds"},
    {2, 900, 0xFF, "noise plasma fades in under the logo"},
    {3, 1100, 0xFF, "three mask shapes revealed in turn"},
    {4, 1280, 0xFF, "title fades, logo pulses, noise dims"},
    {5, 1750, 0x88, "tunnel brightens in eight steps, logo zooms out"},
    {6, 4170, 1, "tunnel flight with the fighter, credits"},
    {7, 4253, 2, "tunnel fades to black"},
    {8, 6120, 3, "floor plane with the sculptures"},
    {9, 6201, 4, "floor plane fades to white"},
    {10, 6300, 5, "sphere room fades in from white"},
    {11, 8750, 6, "sphere room with the blob"},
    {12, 8850, 7, "sphere room fades to white"},
    {13, 9450, 8, "cyan plasma fades in from white"},
    {14, 11550, 9, "greetings"},
    // The farewell fades at the script's fixed rate (11.7 s to black); the
    // show ends 0.8 s after that, as the last chord dies away.
    {15, 12440, 10, "farewell line, picture fades out"},
};
constexpr int PART_COUNT = sizeof(PARTS) / sizeof(PARTS[0]);

struct SyncEvent {
  int part;       // the part during which the value arrives
  int row;        // song row (0 = first row of the module)
  uint8_t value;  // effect 7 parameter
};

// clang-format off
constexpr SyncEvent EVENTS[] = {
    // Part 1: the logo's height (20 x value) on a 3-3-4-1 rhythm. The four
    // 4s build "PRESENTS" on the tenth row of each bar from the second on;
    // the script turns each into a 3, which puts the logo over the title, so
    // the next row, one tick later (quick_row), moves it clear again: from
    // the first 4 on the logo jumps between the top (0, 1) and the bottom
    // (7, 8) around the text.
    {1, 0, 1}, {1, 3, 2}, {1, 6, 1}, {1, 10, 3}, {1, 12, 2},
    {1, 16, 0}, {1, 19, 5}, {1, 22, 6}, {1, 26, 4}, {1, 27, 8},
    {1, 32, 1}, {1, 35, 7}, {1, 38, 0}, {1, 42, 4}, {1, 43, 8},
    {1, 48, 1}, {1, 51, 7}, {1, 54, 0}, {1, 58, 4}, {1, 59, 8},
    {1, 64, 1}, {1, 67, 7}, {1, 70, 0}, {1, 74, 4}, {1, 75, 1},
    {1, 80, 0x0F},
    // Part 2: the plasma rises with the high nibble, the logo hops on the low
    // bits; the pace quickens into the reveal.
    {2, 83, 0x09}, {2, 86, 0x10}, {2, 90, 0x20}, {2, 92, 0x32},
    {2, 96, 0x40}, {2, 99, 0x50}, {2, 102, 0x60}, {2, 106, 0x71}, {2, 108, 0x83},
    {2, 112, 0x90}, {2, 114, 0xA0}, {2, 116, 0xB2}, {2, 118, 0xC0},
    {2, 120, 0xD0}, {2, 122, 0xE0}, {2, 124, 0xF0},
    {2, 128, 0xFF},
    // Part 3: the mask shapes on the backbeats.
    {3, 132, 1}, {3, 140, 2}, {3, 148, 4}, {3, 160, 0xFF},
    // Part 4: title out, logo pulses, mask off, noise down. The noise goes
    // dark only just before the tunnel: the logo alone on black is a still.
    {4, 162, 1}, {4, 164, 3}, {4, 166, 4}, {4, 168, 3}, {4, 172, 0x80},
    {4, 182, 0x81}, {4, 184, 0xFF},
    // Part 5: eight brightness steps, the first three (too dark to show at
    // the walls) in a quick pick-up so that the tunnel is there on the beat,
    // the rest on the beats after it; then the zoom-out run.
    {5, 186, 1}, {5, 187, 2}, {5, 188, 3}, {5, 192, 4},
    {5, 196, 5}, {5, 200, 6}, {5, 204, 7}, {5, 208, 8},
    {5, 220, 0x18}, {5, 224, 0x28}, {5, 228, 0x38}, {5, 232, 0x48},
    {5, 236, 0x58}, {5, 240, 0x68}, {5, 244, 0x78}, {5, 252, 0x88},
    // Part 6: the tunnel flight; these values only mark phrases.
    {6, 268, 0x47}, {6, 276, 0x48}, {6, 284, 0x49}, {6, 292, 0x4A},
    {6, 300, 0x4B}, {6, 308, 0x4C}, {6, 316, 0x4D}, {6, 324, 0x4E},
    {6, 332, 0x47}, {6, 340, 0x48}, {6, 348, 0x49}, {6, 356, 0x4A},
    {6, 364, 0x4B}, {6, 372, 0x4C}, {6, 380, 0x4D}, {6, 388, 0x4E},
    {6, 396, 0x47}, {6, 404, 0x48}, {6, 412, 0x49}, {6, 420, 0x4A},
    {6, 428, 0x4B}, {6, 436, 0x4C}, {6, 444, 0x4D}, {6, 452, 0x4E},
    {6, 460, 0x4F}, {6, 468, 0x41}, {6, 476, 0x42}, {6, 484, 0x43},
    {6, 492, 0x44}, {6, 500, 0x40},
    {6, 600, 1},
    {7, 612, 2},
    {8, 884, 3},
    {9, 896, 4},
    {10, 908, 5},
    {11, 1084, 5}, {11, 1260, 6},
    // The room is white 0.8 s after the 6; the 7 follows 0.4 s later: a
    // flash, not a hold.
    {12, 1272, 7},
    {13, 1360, 8},
    // Part 14: a greeting stays 1.31 s; one every 16 rows (1.59 s) leaves
    // 0.28 s without text. All fifteen, then 1-4 once more; the 0x40 clears
    // after the last one has gone, and the farewell follows.
    {14, 1362, 0x41}, {14, 1378, 0x42}, {14, 1394, 0x43}, {14, 1410, 0x44},
    {14, 1426, 0x45}, {14, 1442, 0x46}, {14, 1458, 0x47}, {14, 1474, 0x48},
    {14, 1490, 0x49}, {14, 1506, 0x4A}, {14, 1522, 0x4B}, {14, 1538, 0x4C},
    {14, 1554, 0x4D}, {14, 1570, 0x4E}, {14, 1586, 0x4F},
    {14, 1602, 0x41}, {14, 1618, 0x42}, {14, 1634, 0x43}, {14, 1650, 0x44},
    {14, 1664, 0x40}, {14, 1665, 9},
    {15, 1791, 10},
};
// clang-format on
constexpr int EVENT_COUNT = sizeof(EVENTS) / sizeof(EVENTS[0]);

// Part 1's 4 steps the title on, and the script turns it into a 3, which
// puts the logo over the title until the next value: so the 4 plays on a
// row of one tick, and its neighbours share the other four (the row before
// lends `late` ticks, the row after takes the rest), so every row from the
// one after next keeps its even time. The logo is clear again 19.8 ms after
// the 4, more than a frame at 60 Hz and up (the 4 is always drawn) and less
// than two; `late` puts the 4 where one frame of the headless run and the
// recordings at 60 frames a second draws it, not two.
constexpr int QUICK_ROW_TICKS = 1;
struct QuickRow {
  int row;   // the row of a part-1 4
  int late;  // ticks the row before lends it, 0-4
};
constexpr QuickRow QUICK_ROWS[] = {{26, 1}, {42, 0}, {58, 0}, {74, 0}};
constexpr int quick_late(int row) {  // -1 for an even row
  for (const QuickRow& q : QUICK_ROWS)
    if (q.row == row) return q.late;
  return -1;
}
constexpr bool quick_row(int row) { return quick_late(row) >= 0; }
// Stretches of rows at another speed. The tunnel's last beat before its
// break slows down (7, 8, 9, 9 ticks) so that the break's first row, where
// the chase cuts to its next shot, falls on scene unit 3,101, the frame on
// which the last credit leaves (the script shows it while the scene clock
// rounds to 3,100 or less); the snare run into the crash at row 600 plays
// faster and wins the 13 ticks back, so everything from the crash on keeps
// its time.
struct PacedRows {
  int first, last;  // rows, inclusive
  int ticks;        // a row
};
constexpr PacedRows PACED_ROWS[] = {
    {440, 440, 7}, {441, 441, 8}, {442, 443, 9}, {588, 598, 4}, {599, 599, 3},
};
constexpr int paced_ticks(int row) {  // 0: an even row
  for (const PacedRows& p : PACED_ROWS)
    if (row >= p.first && row <= p.last) return p.ticks;
  return 0;
}
// Ticks of one row: the module's speed on that row.
constexpr int row_ticks(int row) {
  if (paced_ticks(row)) return paced_ticks(row);
  if (quick_row(row)) return QUICK_ROW_TICKS;
  if (quick_row(row + 1)) return ROW_TICKS + quick_late(row + 1);
  if (quick_row(row - 1)) return 2 * ROW_TICKS - QUICK_ROW_TICKS - quick_late(row - 1);
  return ROW_TICKS;
}
// Ticks from the first row's start to `row`'s start.
constexpr int ticks_before(int row) {
  int ticks = row * ROW_TICKS;
  if (quick_row(row)) ticks += quick_late(row);
  if (quick_row(row - 1)) ticks += quick_late(row - 1) + QUICK_ROW_TICKS - ROW_TICKS;
  for (const PacedRows& p : PACED_ROWS)
    for (int r = p.first; r <= p.last && r < row; ++r) ticks += p.ticks - ROW_TICKS;
  return ticks;
}
constexpr double row_seconds(int row) { return ticks_before(row) * TICK_SECONDS; }
constexpr double row_units(int row) { return row_seconds(row) * FRAME_UNITS_PER_SECOND; }
// Seconds from row `from` to row `to`.
constexpr double rows_seconds(int from, int to) { return row_seconds(to) - row_seconds(from); }

// Index of a part's end event in EVENTS (its last event).
constexpr int part_end_event(int part) {
  int found = -1;
  for (int i = 0; i < EVENT_COUNT; ++i)
    if (EVENTS[i].part == part) found = i;
  return found;
}

// When a part actually ends / starts, in frame-clock units (the time of its
// end event, and of the previous part's end event; part 1 starts at 0).
constexpr double part_end_units(int part) { return row_units(EVENTS[part_end_event(part)].row); }
constexpr double part_start_units(int part) {
  return part <= 1 ? 0.0 : part_end_units(part - 1);
}

constexpr bool table_is_consistent() {
  for (int i = 1; i < EVENT_COUNT; ++i) {
    if (EVENTS[i].row < EVENTS[i - 1].row) return false;
    if (EVENTS[i].part < EVENTS[i - 1].part) return false;
  }
  for (int p = 0; p < PART_COUNT; ++p) {
    const int e = part_end_event(PARTS[p].number);
    if (e < 0 || EVENTS[e].value != PARTS[p].end_value) return false;
    const double error = row_seconds(EVENTS[e].row) - units_seconds(PARTS[p].target_end_units);
    if (error > TOLERANCE_SECONDS || error < -TOLERANCE_SECONDS) return false;
  }
  // the quick rows are part 1's 4s, and their neighbours are even rows
  int fours = 0;
  for (int i = 0; i < EVENT_COUNT; ++i)
    if (EVENTS[i].part == 1 && EVENTS[i].value == 4) {
      if (!quick_row(EVENTS[i].row)) return false;
      ++fours;
    }
  if (fours != sizeof(QUICK_ROWS) / sizeof(QUICK_ROWS[0])) return false;
  for (const QuickRow& q : QUICK_ROWS) {
    if (q.late < 0 || q.late > ROW_TICKS - QUICK_ROW_TICKS || q.row < 1) return false;
    for (int d = 1; d <= 2; ++d)
      if (quick_row(q.row + d)) return false;
  }
  // paced rows keep clear of the quick rows and their neighbours, and do
  // not overlap
  for (const PacedRows& p : PACED_ROWS) {
    if (p.first > p.last || p.ticks < 1 || p.ticks > 31) return false;
    for (int r = p.first - 1; r <= p.last + 1; ++r)
      if (quick_row(r)) return false;
    int covered = 0;
    for (const PacedRows& q : PACED_ROWS) covered += p.first >= q.first && p.first <= q.last;
    if (covered != 1) return false;
  }
  return EVENTS[EVENT_COUNT - 1].row < SONG_ROWS;
}
static_assert(table_is_consistent(), "timeline: rows must not fall and part ends must meet their targets");

// Whether event i is the last one of its row: the value the script sees.
constexpr bool event_is_seen(int i) { return i + 1 >= EVENT_COUNT || EVENTS[i + 1].row != EVENTS[i].row; }
// Events in one row never exceed the channels that can carry them.
constexpr int MAX_EVENTS_PER_ROW = 5;
constexpr bool rows_fit() {
  int run = 1;
  for (int i = 1; i < EVENT_COUNT; ++i) {
    run = EVENTS[i].row == EVENTS[i - 1].row ? run + 1 : 1;
    if (run > MAX_EVENTS_PER_ROW) return false;
    // a part's end value must be seen
    if (EVENTS[i].row == EVENTS[i - 1].row && part_end_event(EVENTS[i - 1].part) == i - 1) return false;
  }
  return true;
}
static_assert(rows_fit(), "timeline: too many values in one row, or a part end hidden by another");

}  // namespace timeline
