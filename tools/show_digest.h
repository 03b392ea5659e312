// A short fingerprint of a whole run, small enough to commit: the run's
// --hashes text folded into one line per second of frames (60 lines a
// second's worth, each the hash of those frame lines) and the whole-sound
// line as it is. A changed frame or sample changes the line of its second.
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t DIGEST_FRAMES_PER_LINE = 60;

// False (with the reason in *why) for text that is not a --hashes file.
bool show_digest(const std::string& hashes, std::string* digest, std::string* why);
