// Model of the keyboard controller's data port 0x60: scan codes (make, and
// make | 0x80 for break) queue up as the keyboard would buffer them; a read
// takes the oldest unread code, or repeats the last one. Once a signal has
// asked the program to quit, every read gives Escape.
#pragma once
#include <cstdint>

constexpr uint8_t SCAN_ESCAPE = 0x01;
void keyboard_install();
void keyboard_push(uint8_t scan_code);
