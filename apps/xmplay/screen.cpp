/*
 * Turns a View and a Style into the live screen's lines, draws them in place with ANSI escapes,
 * and prints --info's description. read_track_view fills a View's per-file fields once per track,
 * read_song_view refreshes position and channel meters under the machine lock, screen_lines
 * formats them, and Screen::draw rewrites the previous frame by moving the cursor back up over it.
 * Lines are measured in UTF-8 columns and cut to the width, so a frame does not wrap and draw's
 * count of lines matches the terminal.
 */
#include "apps/xmplay/screen.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

namespace xmplay {

namespace {

// A module's text as a terminal may show it: control bytes as '?', and on
// the screen, which counts columns, the old code page's letters too.
std::string clean(const std::string& text, bool ascii = true) {
  // Bytes are replaced one for one, so a multibyte character becomes several '?'; with ascii false
  // only control bytes go, as in --info's output.
  std::string s = text;
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (ascii && u > 0x7F)) c = '?';
  }
  return s;
}

// Display columns of a line: every character here is one column wide, and
// UTF-8 continuation bytes take none.
size_t columns(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that are not 10xxxxxx, so each ASCII byte or UTF-8 lead byte is one column.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Keeps the first `width` columns, stopping at the lead byte of the character that would be one
// too many, so a multibyte character is never split.
std::string cut(const std::string& s, size_t width) {
  size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == width) break;
      ++n;
    }
  }
  return s.substr(0, i);
}

// `left` and `right` on one line of `width`, `right` against the edge when
// there is room.
std::string spread(const std::string& left, const std::string& right, size_t width) {
  const size_t l = columns(left), r = columns(right);
  if (right.empty()) return cut(left, width);
  // Too narrow for both with a two-space gap: they run on and are cut, e.g. left 70 and right 12
  // columns at width 79.
  if (l + 2 + r > width) return cut(left + "  " + right, width);
  // Otherwise padding fills the line exactly: left 10 and right 12 at width 79 give 57 spaces.
  return left + std::string(width - l - r, ' ') + right;
}

std::string repeat(const char* glyph, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += glyph;
  return s;
}

// Eight steps of a level meter, and the empty one.
const char* const METER_UTF8[9] = {" ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
const char* const METER_ASCII[9] = {" ", ".", ":", "-", "=", "+", "*", "#", "@"};

int meter_step(float level) {
  if (!(level > 0)) return 0;
  // Zero, negative and NaN levels are empty; any sound shows at least one step: 0.01 rounds to 0
  // and is raised to 1, 0.3 gives step 2, and 1 or more gives step 8.
  return std::clamp(int(std::lrint(level * 8)), 1, 8);
}

// The keys, two to a line on a wide screen.
const char* const KEYS[][2] = {
    {"Space", "pause / resume"},        {"Left Right", "back / on 10 seconds"},
    {"Down Up", "back / on 1 minute"},  {"PgUp PgDn", "order position (also [ ])"},
    {"N P", "next / previous file"},    {"+ -", "volume"},
    {"M", "mute"},                      {"I", "instruments' names"},
    {"H ?", "these keys"},              {"Q", "quit"},
};

constexpr int PANEL_ROWS = 8;  // lines of the instruments' panel
constexpr size_t NAME_CELL = 27;  // "NNN> " and a 22-character name

// Name columns across the screen, at least one: width 79 gives 2.
size_t name_columns(const Style& s) { return std::max<size_t>(1, size_t(s.width) / NAME_CELL); }

}  // namespace

std::string minutes(double seconds, int decimals) {
  if (seconds < 0) seconds = 0;
  // Rounded as shown first, so 59.9999 s is 1:00.000, not 0:60.000.
  const double unit = std::pow(10.0, decimals);
  seconds = std::nearbyint(seconds * unit) / unit;
  int whole = int(seconds / 60);
  char text[32];
  // Seconds are zero-padded to decimals+3 characters, e.g. 65.26 with one decimal gives 1:05.3;
  // with no decimals the width is 2 and there is no point.
  std::snprintf(text, sizeof text, "%d:%0*.*f", whole, decimals > 0 ? decimals + 3 : 2, decimals,
                seconds - 60.0 * whole);
  return text;
}

void print_info(const XmInfo& x, const Timing& t) {
  std::printf("title       %s\n", clean(x.title, false).c_str());
  std::printf("tracker     %s\n", clean(x.tracker, false).c_str());
  std::printf("format      XM %u.%02u, %s frequency table\n", x.version >> 8, x.version & 0xFF,
              x.linear ? "linear" : "Amiga");
  std::printf("channels    %u\n", x.channels);
  std::printf("patterns    %u (the song: %u order positions, restarting at %u)\n", x.patterns, x.song_length,
              x.restart);
  std::printf("instruments %u\n", x.instruments);
  std::printf("samples     %u (%llu bytes)\n", x.samples, static_cast<unsigned long long>(x.sample_bytes));
  std::printf("tempo       speed %u, %u BPM\n", x.speed, x.bpm);
  if (t.comes_back)
    std::printf("length      %s\n", minutes(t.length, 3).c_str());
  else
    std::printf("length      more than %.0f minutes (the song does not come back)\n", MAX_SECONDS / 60);
  // Names often carry the author's message: all of them, empty ones too, so
  // that the lines read as the tracker lists them.
  for (size_t i = 0; i < x.instrument_names.size(); ++i)
    std::printf("%-11s %3zu %s\n", i == 0 ? "names" : "", i + 1, clean(x.instrument_names[i], false).c_str());
}

int instrument_pages(const View& v, const Style& s) {
  const size_t per_page = name_columns(s) * PANEL_ROWS;
  // Pages round up and there is always one: 40 names at 2 across (16 a page) give 3 pages, and
  // none give 1.
  return std::max(1, int((v.instrument_names.size() + per_page - 1) / per_page));
}

std::vector<std::string> screen_lines(const View& v, const Style& s) {
  const size_t width = size_t(std::max(s.width, 20));
  std::vector<std::string> lines;
  char text[256];

  // Which file, of how many.
  std::string head = clean(v.file_name);
  if (v.count > 1) head += "  " + std::to_string(v.index + 1) + "/" + std::to_string(v.count);
  if (v.shuffled) head += "  shuffled: --seed " + std::to_string(v.seed);
  std::string modes = std::string(v.hq ? "hq" : "card sound") + (v.loop ? "  loop" : "");
  lines.push_back(spread(head, modes, width));

  // What it is.
  std::snprintf(text, sizeof text, "\"%s\"  %s  %u channels", clean(v.title).c_str(), clean(v.tracker).c_str(),
                v.channels);
  lines.push_back(cut(text, width));

  // Where it is.
  char sync[24] = "";
  if (v.sync >= 0) std::snprintf(sync, sizeof sync, "  sync 0x%02X", unsigned(v.sync));
  std::snprintf(text, sizeof text, "order %3u/%-3u pattern %3u  row %3u/%-3u  speed %2u  bpm %3u%s", v.order,
                v.orders, v.pattern, v.row, v.rows, v.speed, v.bpm, sync);
  lines.push_back(cut(text, width));

  // How far, between the time and the length.
  std::string at = minutes(v.position, 1), total(1, ' ');
  at += ' ';
  total += v.known_length ? minutes(v.length, 1) : std::string("--:--");
  // The bar takes what the two times and its two ends leave, and 0 when they alone fill the line.
  const size_t bar = width > at.size() + total.size() + 2 ? width - at.size() - total.size() - 2 : 0;
  // An unknown or zero length leaves the bar empty.
  const double done = v.known_length && v.length > 0 ? std::clamp(v.position / v.length, 0.0, 1.0) : 0.0;
  const size_t filled = size_t(std::lrint(done * double(bar)));
  lines.push_back(cut(at + (s.utf8 ? "\u2595" : "[") + repeat(s.utf8 ? "\u2588" : "#", filled) +
                          repeat(s.utf8 ? "\u2591" : "-", bar - filled) + (s.utf8 ? "\u258F" : "]") + total,
                      width));

  // The channels: a meter each, numbered, as wide as the screen allows.
  const size_t n = v.meters.size();
  if (n > 0) {
    // Each channel gets 2 to 6 columns, one of them the gap: 16 channels at width 79 get 4 each,
    // while 32 get 2, too few for a number, so only every fourth channel is labelled.
    const size_t cell = std::clamp<size_t>((width - 1) / n, 2, 6);
    const size_t label_every = cell >= 3 ? 1 : 4;
    std::string labels, meters;
    for (size_t c = 0; c < n; ++c) {
      std::string label = c % label_every == 0 ? std::to_string(c + 1) : "";
      labels += label + std::string(cell - std::min(cell, label.size()), ' ');
      const char* glyph = (s.utf8 ? METER_UTF8 : METER_ASCII)[meter_step(v.meters[c])];
      meters += repeat(glyph, cell - 1) + " ";
    }
    lines.push_back(cut(labels, width));
    lines.push_back(cut(meters, width));
  }

  if (v.panel == Panel::Keys) {
    // Ten keys at two across make 5 rows, filled down the columns: row 0 holds keys 0 and 5.
    const size_t per_line = width >= 76 ? 2 : 1, count = sizeof KEYS / sizeof KEYS[0];
    const size_t rows = (count + per_line - 1) / per_line;
    for (size_t r = 0; r < rows; ++r) {
      std::string line;
      for (size_t k = r; k < count; k += rows) {
        std::snprintf(text, sizeof text, "  %-11s%-25s", KEYS[k][0], KEYS[k][1]);
        line += text;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(cut(line, width));
    }
  } else if (v.panel == Panel::Instruments) {
    const size_t across = name_columns(s), per_page = across * PANEL_ROWS;
    const int pages = instrument_pages(v, s);
    // A page past the last is shown as the last.
    const size_t first = size_t(std::clamp(v.page, 0, pages - 1)) * per_page;
    // The names left from `first`, at most a page: 20 names on the second page at 16 a page leave
    // 4.
    const size_t on_page = std::min(per_page, v.instrument_names.size() - std::min(first, v.instrument_names.size()));
    const size_t rows = (on_page + across - 1) / across;
    if (v.instrument_names.empty()) lines.push_back("  (no instrument names: the file's headers are cut short)");
    for (size_t r = 0; r < rows; ++r) {
      std::string line;
      for (size_t k = r; k < on_page; k += rows) {
        const size_t i = first + k;
        // '>' marks a name that read_song_view found sounding on some channel.
        const bool sounding = std::find(v.instruments.begin(), v.instruments.end(), int(i)) != v.instruments.end();
        std::snprintf(text, sizeof text, "%3zu%c %-22s ", i + 1, sounding ? '>' : ' ',
                      clean(v.instrument_names[i]).substr(0, 22).c_str());
        line += text;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(cut(line, width));
    }
    if (pages > 1) {
      std::snprintf(text, sizeof text, "  page %d/%d: I for the next", std::clamp(v.page, 0, pages - 1) + 1, pages);
      lines.push_back(cut(text, width));
    }
  }

  // The last event, and the listener's settings.
  std::string state = v.muted ? "muted" : v.volume != 100 ? "volume " + std::to_string(v.volume) : "";
  if (v.paused) state += std::string(state.empty() ? "" : "  ") + "paused";
  lines.push_back(spread(v.message.empty() ? "H: keys" : v.message, state, width));
  for (std::string& line : lines)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  return lines;
}

void read_track_view(const Track& t, const Request& q, size_t index, size_t count, View* v) {
  v->file_name = t.file_name;
  v->index = index;
  v->count = count;
  v->title = t.have_info ? t.info.title : "";
  v->tracker = t.have_info ? t.info.tracker : "";
  // Without readable headers the names, title and tracker are empty; the panel then says so.
  v->instrument_names = t.have_info ? t.info.instrument_names : std::vector<std::string>{};
  v->hq = q.high;
  v->loop = q.loop;
  {
    // The player's state is shared with the interrupt, so it is read under the machine lock.
    std::lock_guard<std::recursive_mutex> g(machine_lock());
    v->channels = xm_player_state().channel_count;
  }
  // An --end shortens the length, and also makes it known even for a song that does not come back.
  v->length = std::isnan(q.end) ? t.timing.length : std::min(q.end, t.timing.length);
  v->known_length = t.timing.comes_back || !std::isnan(q.end);
  // A new track starts with empty meters, the first page and no message.
  v->meters.clear();
  v->page = 0;
  v->message.clear();
}

void read_song_view(const Timing& timing, float fall, View* v) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  const PlayerState& ps = xm_player_state();
  v->order = song.order;
  v->orders = ps.module ? ps.module->song_length : 0;
  // &255 keeps the order inside the 256-entry order table.
  v->pattern = song.orders[song.order & 255];
  v->row = song.row;
  v->rows = song.rows;
  v->speed = ps.speed;
  v->bpm = ps.bpm;
  v->sync = xm_effect7_is_sync ? int(music_sync.load()) : -1;
  // The row's place in the song as measured (a loop's later passes show the
  // song's own time); a row the measure never reached, the sound's clock.
  const float at = timing.row_start.empty() ? -1.0f : timing.row_start[(song.order & 255) * 256 + (song.row & 255)];
  v->position = at >= 0 ? at : song_seconds();
  v->meters.resize(ps.channel_count, 0.0f);
  v->instruments.assign(ps.channel_count, -1);
  for (uint32_t c = 0; c < ps.channel_count; ++c) {
    const ChannelSound sound = channel_sound(c);
    // A meter follows a louder level at once but falls at most `fall` per read: 0.8 before and
    // silent now with fall 0.1 gives 0.7.
    v->meters[c] = std::max(sound.level, v->meters[c] - fall);
    if (sound.level > 0) v->instruments[c] = sound.instrument;
  }
}

Screen::Screen(std::FILE* out) : out_(out) {
  terminal_ = isatty(fileno(out)) != 0;
  if (terminal_) {
    // Adopts the environment's locale so that nl_langinfo reports the terminal's codeset; off a
    // terminal, utf8_ stays false and the ASCII glyphs are used.
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  }
}

Style Screen::style() const {
  Style s;
  s.utf8 = utf8_;
  winsize w{};
  // Without a size from the terminal (a pipe, or ioctl failing) the width stays at 80.
  if (ioctl(fileno(out_), TIOCGWINSZ, &w) == 0 && w.ws_col > 0) s.width = w.ws_col;
  // The last column left free: a line that fills it makes some terminals wrap.
  s.width = std::max(20, s.width - 1);
  return s;
}

void Screen::draw(const std::vector<std::string>& lines) {
  std::string frame;
  // Hidden once, on the first frame; finish shows it again.
  if (!cursor_hidden_) frame += "\x1b[?25l";
  cursor_hidden_ = true;
  // Back to the first line of the last frame, then every line anew.
  frame += "\r";
  // The last line ends without a newline, so the first line is drawn_-1 lines up.
  if (drawn_ > 1) frame += "\x1b[" + std::to_string(drawn_ - 1) + "A";
  // Each line erases the rest of the old line under it.
  for (size_t i = 0; i < lines.size(); ++i) frame += lines[i] + "\x1b[K" + (i + 1 < lines.size() ? "\n" : "");
  // A shorter frame: what is left of the last one goes.
  frame += "\x1b[J";
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  drawn_ = lines.size();
}

void Screen::say(const std::string& line) {
  // Stripped the same way, one line per call, no escapes.
  std::fprintf(out_, "%s\n", clean(line).c_str());
  std::fflush(out_);
}

void Screen::clear() {
  // There is nothing to take away when no frame stands or the output is not a terminal.
  if (!terminal_ || drawn_ == 0) return;
  std::string frame = "\r";
  if (drawn_ > 1) frame += "\x1b[" + std::to_string(drawn_ - 1) + "A";
  frame += "\x1b[J";
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  drawn_ = 0;
}

void Screen::finish() {
  if (!terminal_ || !cursor_hidden_) return;
  // The newline leaves the cursor under the last line rather than on it, then the cursor is shown
  // again.
  std::fputs("\n\x1b[?25h", out_);
  std::fflush(out_);
  cursor_hidden_ = false;
  // A later draw starts a new frame below instead of climbing back over this one.
  drawn_ = 0;
}

}  // namespace xmplay
