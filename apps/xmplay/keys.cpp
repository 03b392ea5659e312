/*
 * Turns the bytes typed on a terminal into key presses, read unechoed without blocking.
 * TerminalKeys switches standard input to non-canonical, no-echo mode and restores it on
 * destruction only if that switch succeeded. Each read waits up to `ms`, appends what arrived to
 * the bytes held back last time, and hands them to decode_keys, which keeps a cut-short escape
 * sequence in rest_ for the next read unless nothing new came.
 */
#include "apps/xmplay/keys.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace xmplay {

namespace {

// Only A to D name arrows; any other final byte, such as SS3 "P", is Unknown.
Key cursor_key(char final) {
  switch (final) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    default: return Key::Unknown;
  }
}

}  // namespace

std::vector<KeyPress> decode_keys(std::string typed, bool final, std::string* rest) {
  std::vector<KeyPress> keys;
  rest->clear();
  size_t i = 0;
  while (i < typed.size()) {
    const size_t start = i;
    KeyPress k;
    if (typed[i] != '\x1b') {
      k.key = Key::Char;
      k.c = typed[i++];
    } else if (i + 1 >= typed.size()) {
      // Wait for more bytes, since this Esc may begin a sequence.
      if (!final) break;
      k.key = Key::Unknown;  // a lone Esc
      ++i;
    } else if (typed[i + 1] == 'O') {
      // SS3: the cursor keys in the terminal's application mode, F1-F4.
      if (i + 2 >= typed.size() && !final) break;
      k.key = i + 2 < typed.size() ? cursor_key(typed[i + 2]) : Key::Unknown;
      // With `final` and only "Esc O" left, the two bytes become one Unknown key; min keeps `i`
      // inside `typed`.
      i = std::min(i + 3, typed.size());
    } else if (typed[i + 1] == '[') {
      // CSI: parameters and intermediates, then one final byte.
      size_t j = i + 2;
      while (j < typed.size() && (typed[j] < 0x40 || typed[j] > 0x7E)) ++j;
      // No final byte yet: keep the sequence for the next read.
      if (j >= typed.size() && !final) break;
      const std::string params = typed.substr(i + 2, j - (i + 2));
      // 0 when `final` cut the sequence short, which cursor_key maps to Unknown. E.g. "\x1b[1;5C"
      // gives params "1;5" and Right.
      const char last = j < typed.size() ? typed[j] : 0;
      if (last == '~')
        // "5~" and "6~", also with a modifier ("5;2~").
        k.key = params.rfind("5", 0) == 0 && (params.size() == 1 || params[1] == ';') ? Key::PageUp
                : params.rfind("6", 0) == 0 && (params.size() == 1 || params[1] == ';') ? Key::PageDown
                                                                                       : Key::Unknown;
      else
        // "C", or with a modifier "1;5C".
        k.key = (params.empty() || params.rfind("1;", 0) == 0) ? cursor_key(last) : Key::Unknown;
      i = std::min(j + 1, typed.size());
    } else {
      // Alt and a key: Esc before it.
      k.key = Key::Unknown;
      // Safe: the branch above already saw a byte after Esc.
      i += 2;
    }
    k.text = typed.substr(start, i - start);
    keys.push_back(k);
  }
  *rest = typed.substr(i);
  return keys;
}

std::string key_name(const KeyPress& k) {
  if (k.text == "\x1b") return "Esc";
  std::string name;
  for (char c : k.text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0x1b) name += "^[";
    else if (u < 0x20) name += std::string("Ctrl-") + char('A' + u - 1);
    else if (u == 0x7F) name += "Backspace";
    else if (u >= 0x80) name += "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15];
    else name += c;
  }
  return name;
}

TerminalKeys::TerminalKeys() {
  // Not a terminal: active_ stays false, and read only sleeps.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
  // A read then returns at once with whatever bytes are there.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TerminalKeys::~TerminalKeys() {
  if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

std::vector<KeyPress> TerminalKeys::read(int ms) {
  if (!active_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return {};
  }
  std::string typed = rest_;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, ms) > 0) {
    char buffer[64];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) typed.append(buffer, size_t(n));
  }
  // Nothing more within the wait: what is held is all there is.
  const bool final = typed.size() == rest_.size();
  return decode_keys(typed, final, &rest_);
}

}  // namespace xmplay
