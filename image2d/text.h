// Text renderer: strings of the anti-aliased font (font_data.h) drawn into
// the frame buffer at one pen position, in one of two modes:
//  - solid: a non-zero intensity v replaces the pixel by v in all four bytes
//    (grey, and v in the top byte); zero leaves the pixel alone;
//  - additive: v >> shift is added to all four bytes, saturating at 255.
// The pen steps 12 pixels per character and 20 rows per line feed, so
// neighbouring 16 x 24 cells overlap by four pixels.
//
// Glyphs are clipped to the frame: a cell partly outside draws its inside
// part, one wholly outside draws nothing, and no memory outside the frame
// buffer is touched. Before a mode is set (no frame buffer) nothing is drawn.
//
// The same module holds the two frame-sized fills.
#pragma once
#include <cstdint>

constexpr int32_t TEXT_ADVANCE = 12;       // glyph width - 4
constexpr int32_t TEXT_LINE_ADVANCE = 20;  // glyph height - 4

// Dimming shift of the additive mode, 0 (full intensity) to 8 (adds
// nothing). Larger values act as 8. Initially 1.
void text_set_shift(uint32_t shift);
// Selects the drawing mode; solid initially.
void text_mode_solid();
void text_mode_additive();
// Puts the pen (the top-left corner of the next glyph cell) at (x, y).
void text_move_to(int32_t x, int32_t y);
// Draws `text` at the pen, advancing it. A line feed (0x0A) moves the pen to
// the left edge (column 0 of the frame unless set below), 20 rows down; every
// other byte advances the pen by 12 pixels. Codes 0x21-0x5A draw their cell; the space and any code
// outside the font draw nothing. REQUIRES: text NUL-terminated.
void text_print(const char* text);
// Draws with cells `scale` times the font's: FONT_CELLS cells of 16 scale x
// 24 scale intensities in code order, rows top first; the pen steps and line
// feeds scale alike. Null (or scale 0) goes back to the 1x font. The table
// must outlive its use.
void text_set_font(const uint8_t* glyphs, uint32_t scale);
// The column where a line feed puts the pen (initially 0): a frame wider
// than the texts' layout keeps their lines where its place begins.
void text_set_left_edge(int32_t x);
// The pen, for tests.
int32_t text_pen_x();
int32_t text_pen_y();

// Every frame pixel = color.
void frame_clear(uint32_t color);
// Writes frame.pixel_count words of `value` at dest (the 3D renderer clears
// its frame-sized depth buffer with this). REQUIRES: dest holds that many.
void fill_frame_sized(uint32_t* dest, uint32_t value);
