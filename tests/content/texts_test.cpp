// The greetings and the farewell fit the font and the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/texts.h"

namespace {

// ADVANCE is the pen step per character, CELL the width of one glyph and FRAME the screen width,
// all in pixels.
constexpr int ADVANCE = 12, CELL = 16, FRAME = 320;

bool in_font(char c) {
  return c == ' ' || c == '!' || c == ',' || c == '.' || c == ':' || c == '?' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z');
}

// Starts with one empty line, so text without '\n' gives one line; a trailing '\n' adds an empty
// line, which check_line rejects.
std::vector<std::string> lines_of(const char* text) {
  std::vector<std::string> lines(1);
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') lines.emplace_back();
    else lines.back() += *p;
  }
  return lines;
}

// Checks one line: font characters only, at most 25 characters of text,
// inside the frame and centred to within one character.
void check_line(const std::string& line) {
  SCOPED_TRACE(line);
  for (char c : line) EXPECT_TRUE(in_font(c)) << "'" << c << "'";
  const size_t first = line.find_first_not_of(' ');
  // An empty or all-space line stops here, before last - first is computed.
  ASSERT_NE(first, std::string::npos);
  const size_t last = line.find_last_not_of(' ');
  EXPECT_EQ(last, line.size() - 1) << "trailing spaces";
  EXPECT_LE(last - first + 1, 25u);
  const int left = static_cast<int>(first) * ADVANCE;
  const int right_edge = static_cast<int>(last) * ADVANCE + CELL;
  EXPECT_LE(right_edge, FRAME);
  // For example, three leading spaces and then 20 characters: left 36, right edge 22 * 12 + 16 =
  // 280, right margin 40, difference 4, which is within 12.
  EXPECT_LE(std::abs(left - (FRAME - right_edge)), ADVANCE);
}

TEST(Texts, GreetingsFitTheFontAndTheFrame) {
  // Entry 0 must stay empty; the loop checks entries from 1 on.
  EXPECT_STREQ(GREETINGS[0], "");
  int one_line = 0;
  std::set<std::string> names;
  for (int i = 1; i < GREETING_COUNT; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string> lines = lines_of(GREETINGS[i]);
    ASSERT_GE(lines.size(), 1u);
    ASSERT_LE(lines.size(), 2u);
    one_line += lines.size() == 1;
    for (const std::string& l : lines) check_line(l);
    // Uniqueness is judged by the first line with its leading spaces removed.
    EXPECT_TRUE(names.insert(lines[0].substr(lines[0].find_first_not_of(' '))).second) << "greeted twice";
  }
  EXPECT_EQ(one_line, 2);
}

TEST(Texts, FarewellAndCreditsUseTheFont) {
  ASSERT_EQ(lines_of(FAREWELL_TEXT).size(), 1u);
  check_line(FAREWELL_TEXT);
  // Credits are only checked for font characters, not for line count or centring.
  for (const char* t : CREDIT_TEXTS)
    for (const char* p = t; *p; ++p) EXPECT_TRUE(in_font(*p)) << t;
  EXPECT_STREQ(GREETS_HEADING, "GREETS FLY OUT TO:");
}

}  // namespace
