// The show's texts, drawn by the demo script with the anti-aliased font:
// capitals, digits, space and ! , . : ? only (the letter codes show
// lowercase letterforms). Lines are separated by a line feed and centred in
// the 320-pixel frame with leading spaces: the pen advances 12 pixels a
// character and every new line starts at the left edge.
#pragma once

// Greetings of part 14: entry 0 stands for no greeting, entries 1-15 are one
// or two lines of at most 25 characters.
constexpr int GREETING_COUNT = 16;
extern const char* const GREETINGS[GREETING_COUNT];

// The farewell line of part 15 (one line).
extern const char FAREWELL_TEXT[];

// The credits of part 6, in the order they are shown, and the heading of
// the greetings part.
extern const char* const CREDIT_TEXTS[3];
extern const char GREETS_HEADING[];
