// A module from disk or standard input on its way into the show's loader:
// its bytes read, its signature checked, its samples fitted to the card's
// memory, and the music started from it. Every failure is one line for the
// user (returned in *why, or printed where noted).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xmplay {

// The module's bytes: the file's, or standard input's for "-".
bool read_module(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);

// Checks what the loader does not: that the bytes say they are an XM
// module. Copies the order table into orders[256] (for the trace's pattern
// numbers). `name` is the file as the user knows it.
bool check_module(const std::string& name, const std::vector<uint8_t>& bytes, uint8_t* orders, std::string* why);

// The file the loader reads the module from: the module's own, or (for
// standard input's module, or one whose samples had to be reduced to fit the
// card, as the card's own players did) a temporary copy of `bytes`, named in
// *temporary. False with the message printed.
bool module_file(const std::string& path, std::vector<uint8_t>& bytes, std::string* load_path,
                 std::string* temporary);

// Starts the music from `load_path`; false with the message printed.
bool start_music(const std::string& load_path, const std::string& name);

}  // namespace xmplay
