// The keys typed on xmplay's terminal: raw bytes read unechoed, decoded into
// key presses (the escape sequences of arrow and page keys in both of the
// terminal's cursor modes, with or without modifiers).
#pragma once
#include <termios.h>

#include <string>
#include <vector>

namespace xmplay {

enum class Key { Char, Left, Right, Up, Down, PageUp, PageDown, Unknown };

struct KeyPress {
  Key key = Key::Char;
  char c = 0;        // Key::Char: the character
  std::string text;  // the bytes typed, for a message about an unknown key
  bool operator==(const KeyPress&) const = default;
};

// Decodes `typed`. An escape sequence cut short at the end is left in
// *rest to be completed by the next read, unless `final` (nothing more came):
// then it is a key of its own (a lone Esc is Unknown).
std::vector<KeyPress> decode_keys(std::string typed, bool final, std::string* rest);

// A key as the user knows it, for messages: "x", "Esc", "F1"-like sequences
// shown as their bytes ("^[[15~").
std::string key_name(const KeyPress& k);

// Keys from a terminal, one at a time and unechoed, while the song plays;
// the terminal is put back as it was on the way out.
class TerminalKeys {
 public:
  TerminalKeys();
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;
  bool active() const { return active_; }
  // The key presses that arrived within `ms` (none when nothing did).
  std::vector<KeyPress> read(int ms);

 private:
  termios saved_{};
  bool active_ = false;
  std::string rest_;  // an escape sequence not yet complete
};

}  // namespace xmplay
