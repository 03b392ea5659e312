// --dump-frames DIR: every presented frame as DIR/frameNNNNNN.png, numbered
// from 1, in a window as headless.
#pragma once
#include <cstdint>
#include <string>

// Makes DIR if it is missing. Refuses a directory that already holds
// anything (old frames would mix with the new ones) and anything else that
// is not a directory; the reason in *why.
bool frame_dump_open(const std::string& dir, std::string* why);
// Writes the picture shown now as frame `number`. On failure prints which
// file and why, leaves no partial file, and stops dumping (false).
bool frame_dump_write(uint64_t number);
bool frame_dump_active();

// Shared with the recorder's DIR/ export: false (the reason, without the
// name, in *why) unless `dir` is missing or an empty directory.
bool directory_is_fresh(const std::string& dir, std::string* why);
