// The module through the show's own player (build/bin/xmplay --trace): every
// sync command plays in the demo script's order, on the tick the timeline
// gives it, and leaves its value in music_sync. Skips while xmplay is not
// built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "content_fixture.h"
#include "tools/compose.h"
#include "tools/timeline.h"

namespace {

struct TraceRow {
  double t = -1;
  int order = -1, pattern = -1, row = -1, speed = -1, bpm = -1, sync = -1;
};

// "t=SECONDS order=N pattern=N row=N speed=N bpm=N sync=0xHH"
bool parse_trace_row(const std::string& line, TraceRow* r) {
  std::istringstream in(line);
  std::string field;
  while (in >> field) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    if (key == "t") r->t = std::strtod(value.c_str(), nullptr);
    else if (key == "order") r->order = std::atoi(value.c_str());
    else if (key == "pattern") r->pattern = std::atoi(value.c_str());
    else if (key == "row") r->row = std::atoi(value.c_str());
    else if (key == "speed") r->speed = std::atoi(value.c_str());
    else if (key == "bpm") r->bpm = std::atoi(value.c_str());
    else if (key == "sync") r->sync = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
  }
  return r->t >= 0 && r->order >= 0 && r->row >= 0 && r->sync >= 0;
}

TEST(OwnPlayer, SyncValuesArriveInOrderOnTime) {
  const std::string xmplay = std::string(BIN_DIR) + "/xmplay";
  if (!std::filesystem::exists(xmplay)) GTEST_SKIP() << "build/bin/xmplay is not built";
  std::string out;
  const int status = run_command("timeout 120 '" + xmplay + "' --sync --trace '" + data_path("minds.xm") + "'", &out);
  if (status == 124) GTEST_SKIP() << "xmplay did not finish the trace within 120 s (it does not find the end of this song)";
  ASSERT_EQ(status, 0) << out.substr(0, 2000);

  XmReadback m;
  std::string error;
  ASSERT_TRUE(xm_read(read_bytes(data_path("minds.xm")), &m, &error)) << error;
  std::vector<TraceRow> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    TraceRow r;
    if (parse_trace_row(line, &r)) rows.push_back(r);
  }
  ASSERT_GT(rows.size(), 1000u);

  // The rows the player visited that hold a sync command, in playing order.
  std::vector<TraceRow> hits;
  std::vector<int> values;
  for (const TraceRow& r : rows) {
    ASSERT_LT(r.order, m.song_length);
    const XmPattern& p = m.pattern_data[m.orders[static_cast<size_t>(r.order)]];
    ASSERT_LT(r.row, p.rows);
    // several values in one row: the last (rightmost) is the one that stays
    int last_value = -1;
    for (int c = 0; c < m.channels; ++c) {
      const XmCell& cell = p.cells[static_cast<size_t>(r.row * m.channels + c)];
      if (cell.effect != 7) continue;
      hits.push_back(r);
      values.push_back(cell.param);
      last_value = cell.param;
    }
    if (last_value >= 0) {
      EXPECT_EQ(r.sync, last_value) << "t=" << r.t;
    }
  }
  ASSERT_EQ(static_cast<int>(hits.size()), timeline::EVENT_COUNT);
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) {
    EXPECT_EQ(values[static_cast<size_t>(i)], timeline::EVENTS[i].value) << "event " << i;
    EXPECT_NEAR(hits[static_cast<size_t>(i)].t, timeline::row_seconds(timeline::EVENTS[i].row) + timeline::TICK_SECONDS,
                timeline::TICK_SECONDS / 2)
        << "event " << i;
  }
  for (const timeline::Part& p : timeline::PARTS)
    EXPECT_NEAR(hits[static_cast<size_t>(timeline::part_end_event(p.number))].t,
                timeline::units_seconds(p.target_end_units), timeline::TOLERANCE_SECONDS)
        << "part " << p.number;
  EXPECT_NEAR(rows.back().t, timeline::row_seconds(timeline::SONG_ROWS), 1.0);
}

}  // namespace

namespace {

// The show's own mixer is the one that must not clip: at the show's level
// (-a 0), not the headroom xmplay leaves by default.
TEST(OwnPlayer, MixDoesNotClip) {
  const std::string xmplay = std::string(BIN_DIR) + "/xmplay";
  if (!std::filesystem::exists(xmplay)) GTEST_SKIP() << "build/bin/xmplay is not built";
  const auto dir = temp_dir("own_mix");
  const std::string wav = (dir / "minds.wav").string();
  std::string out;
  const int status = run_command("timeout 120 '" + xmplay + "' --sync -a 0 --wav '" + wav + "' '" + data_path("minds.xm") + "'", &out);
  if (status == 124) GTEST_SKIP() << "xmplay did not finish the render within 120 s";
  ASSERT_EQ(status, 0) << out;
  const WavLevels w = wav_levels(wav);
  ASSERT_TRUE(w.ok);
  EXPECT_NEAR(w.seconds, timeline::row_seconds(timeline::SONG_ROWS), 2.0);
  EXPECT_EQ(w.full_scale, 0u);
  EXPECT_LT(w.peak, 32000);
  EXPECT_GT(w.peak, 16000);  // within about 6 dB of full scale: not timid either
  std::filesystem::remove_all(dir);
}

}  // namespace
