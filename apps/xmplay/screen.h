// What xmplay shows: the module's description (--info) and the live screen.
//
// The live screen is a pure function of a View (what plays, where, how) and
// a Style (the terminal's width, whether it shows UTF-8): screen_lines()
// gives its lines, without escapes, every line within the width and made of
// printable characters only (a module's texts are stripped of control bytes,
// so a title cannot drive the terminal). Screen then draws the lines in
// place on a terminal, or writes plain lines where standard output is not
// one.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/xm_info.h"
#include "apps/xmplay/module.h"
#include "apps/xmplay/song.h"

namespace xmplay {

// m:ss with `decimals` places of seconds (h:mm:ss from an hour on).
std::string minutes(double seconds, int decimals);

void print_info(const XmInfo& x, const Timing& t);

enum class Panel { None, Keys, Instruments };

struct View {
  // The playlist.
  std::string file_name;
  size_t index = 0, count = 1;  // 0-based place, files
  bool shuffled = false;
  uint64_t seed = 0;
  // The module and how it plays.
  std::string title, tracker;
  uint32_t channels = 0;
  bool hq = false, loop = false;
  // Where the song is.
  uint32_t order = 0, orders = 0, pattern = 0, row = 0, rows = 0, speed = 0, bpm = 0;
  int sync = -1;  // with --sync: music_sync
  double position = 0, length = 0;
  bool known_length = true;
  // Per channel: the level shown (0 .. 1) and the instrument sounding (-1 none).
  std::vector<float> meters;
  std::vector<int> instruments;
  // The listener's settings.
  int volume = 100;
  bool muted = false, paused = false;
  // Below the meters.
  Panel panel = Panel::None;
  int page = 0;  // of the instruments' panel
  std::vector<std::string> instrument_names;
  std::string message;  // the last event, or what is wrong with a key
};

struct Style {
  int width = 80;
  bool utf8 = true;
};

std::vector<std::string> screen_lines(const View& v, const Style& s);
// Pages the instruments' panel has at this width.
int instrument_pages(const View& v, const Style& s);

// The track's part of the view: its file, its place in a playlist of
// `count`, its texts and length (--end's when sooner).
void read_track_view(const Track& t, const Request& q, size_t index, size_t count, View* v);

// The song's part of the view: where the player is and what its channels
// sound, from the song's state and `timing` (takes the machine lock).
// `meters` fall from their last values by at most `fall` (0 .. 1), so that
// a short note stays visible.
void read_song_view(const Timing& timing, float fall, View* v);

// The live screen's output.
class Screen {
 public:
  // On `out` (standard output): drawn in place when it is a terminal, else
  // plain lines.
  explicit Screen(std::FILE* out);
  // As told (for tests).
  Screen(std::FILE* out, bool terminal, bool utf8) : out_(out), terminal_(terminal), utf8_(utf8) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen() { finish(); }
  bool terminal() const { return terminal_; }
  Style style() const;
  // Terminal: replaces the last frame with `lines`.
  void draw(const std::vector<std::string>& lines);
  // Plain: one line.
  void say(const std::string& line);
  // Terminal: takes the last frame away (lines printed next stand where it was).
  void clear();
  // Terminal: leaves the last frame standing, the cursor below it.
  void finish();

 private:
  std::FILE* out_;
  bool terminal_ = false, utf8_ = false;
  size_t drawn_ = 0;  // lines of the last frame
  bool cursor_hidden_ = false;
};

}  // namespace xmplay
