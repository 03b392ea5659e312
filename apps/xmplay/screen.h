// What xmplay shows: the module's description (--info), the status line of
// live play, and the keys typed on its terminal.
#pragma once
#include <termios.h>

#include <string>

#include "apps/xm_info.h"
#include "apps/xmplay/song.h"

namespace xmplay {

// m:ss with `decimals` places of seconds.
std::string minutes(double seconds, int decimals);

void print_info(const XmInfo& x, const Timing& t);

// The status line: where the song is, its length, the level. Takes the
// machine lock.
std::string status_line(const std::string& name, const Timing& timing, const std::string& total, bool paused);

// Keys from a terminal, one at a time and unechoed, while the song plays;
// the terminal is put back as it was on the way out.
class TerminalKeys {
 public:
  TerminalKeys();
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;
  bool active() const { return active_; }
  // What arrived within `ms` (empty when nothing did).
  std::string read(int ms);

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace xmplay
