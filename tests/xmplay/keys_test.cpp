// The keys xmplay reads from its terminal: the sequences terminals send for
// the arrow and page keys (both cursor modes, with modifiers), a sequence
// cut between two reads, and what an unknown key is called in the message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/xmplay/keys.h"

namespace {

using xmplay::decode_keys;
using xmplay::Key;
using xmplay::KeyPress;

std::vector<Key> kinds(const std::vector<KeyPress>& keys) {
  std::vector<Key> v;
  for (const KeyPress& k : keys) v.push_back(k.key);
  return v;
}

TEST(Keys, TerminalSequencesBecomeKeys) {
  struct Case {
    const char* typed;
    std::vector<Key> keys;
  } const cases[] = {
      {"\x1b[D\x1b[C\x1b[A\x1b[B", {Key::Left, Key::Right, Key::Up, Key::Down}},
      {"\x1bOD\x1bOC", {Key::Left, Key::Right}},                     // application cursor mode
      {"\x1b[5~\x1b[6~", {Key::PageUp, Key::PageDown}},
      {"\x1b[1;5C\x1b[6;2~", {Key::Right, Key::PageDown}},           // with Ctrl, Shift
      {"a \x1b[C+", {Key::Char, Key::Char, Key::Right, Key::Char}},
      {"\x1b[15~\x1bOP\x1b[2~", {Key::Unknown, Key::Unknown, Key::Unknown}},  // F5, F1, Insert
      {"\x1bx", {Key::Unknown}},                                     // Alt-x
      {"\x1b[55~", {Key::Unknown}},                                  // not PgUp
  };
  for (const auto& c : cases) {
    std::string rest = "unchanged";
    EXPECT_EQ(kinds(decode_keys(c.typed, false, &rest)), c.keys) << c.typed + 1;
    EXPECT_EQ(rest, "") << c.typed + 1;
  }
}

TEST(Keys, ASequenceCutBetweenReadsWaitsForItsEnd) {
  std::string rest;
  std::vector<KeyPress> keys = decode_keys("q\x1b[", false, &rest);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].c, 'q');
  EXPECT_EQ(rest, "\x1b[");
  keys = decode_keys(rest + "C", false, &rest);
  EXPECT_EQ(kinds(keys), std::vector<Key>{Key::Right});
  // Nothing more came: a lone Esc is a key of its own.
  keys = decode_keys("\x1b", false, &rest);
  EXPECT_TRUE(keys.empty());
  keys = decode_keys(rest, true, &rest);
  EXPECT_EQ(kinds(keys), std::vector<Key>{Key::Unknown});
  EXPECT_EQ(xmplay::key_name(keys[0]), "Esc");
}

TEST(Keys, UnknownKeysAreNamedReadably) {
  std::string rest;
  EXPECT_EQ(xmplay::key_name(decode_keys("x", true, &rest)[0]), "x");
  EXPECT_EQ(xmplay::key_name(decode_keys("\x1b[15~", true, &rest)[0]), "^[[15~");
  EXPECT_EQ(xmplay::key_name(decode_keys("\x05", true, &rest)[0]), "Ctrl-E");
  EXPECT_EQ(xmplay::key_name(decode_keys("\xc3", true, &rest)[0]), "\\xc3");
}

}  // namespace
