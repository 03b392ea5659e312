#include "apps/xmplay/screen.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

namespace xmplay {

std::string minutes(double seconds, int decimals) {
  if (seconds < 0) seconds = 0;
  int whole = int(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%0*.*f", whole, decimals > 0 ? decimals + 3 : 2, decimals,
                seconds - 60.0 * whole);
  return text;
}

void print_info(const XmInfo& x, const Timing& t) {
  std::printf("title       %s\n", x.title.c_str());
  std::printf("tracker     %s\n", x.tracker.c_str());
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
}

std::string status_line(const std::string& name, const Timing& timing, const std::string& total, bool paused) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  const PlayerState& ps = xm_player_state();
  float at = timing.row_start[(song.order & 255) * 256 + (song.row & 255)];
  double position = at >= 0 ? at : double(card_sample_clock()) / card_mix_rate();
  std::string level = playback_muted()            ? "  muted"
                      : playback_volume() != 100 ? "  vol " + std::to_string(playback_volume())
                                                 : "";
  char sync[16] = "";
  if (xm_effect7_is_sync) std::snprintf(sync, sizeof sync, "  sync 0x%02X", unsigned(music_sync.load()));
  char line[240];
  std::snprintf(line, sizeof line,
                "\r%s  order %3u/%-3u pattern %3u  row %3u/%-3u  speed %2u  bpm %3u%s  %s / %s%s%s \x1b[K",
                name.c_str(), song.order, ps.module ? ps.module->song_length : 0, song.orders[song.order & 255],
                song.row, song.rows, ps.speed, ps.bpm, sync, minutes(position, 1).c_str(), total.c_str(),
                level.c_str(), paused ? "  paused" : "");
  return line;
}

TerminalKeys::TerminalKeys() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TerminalKeys::~TerminalKeys() {
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

std::string TerminalKeys::read(int ms) {
  if (!active_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "";
  }
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return "";
  char buffer[32];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, size_t(n)) : "";
}

}  // namespace xmplay
