/*
 * Folds a --hashes text into a digest. Frame lines must be numbered from 1 with no gaps; each run
 * of DIGEST_FRAMES_PER_LINE of them is hashed with 64-bit FNV-1a into one summary line. The single
 * sound line must come last and is copied unchanged to the end.
 */
#include "tools/show_digest.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace {

uint64_t fnv1a(const std::string& s, uint64_t h) {
  // Each byte is XORed in and then multiplied by the 64-bit FNV prime; the caller passes the
  // running hash so that successive lines chain into one value.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

void add_line(std::string& out, uint64_t first, uint64_t last, uint64_t h) {
  char line[96];
  // Seconds count from 0: frames 1-60 are second 0, and frames 61-120 are second 1.
  std::snprintf(line, sizeof line, "second %" PRIu64 " frames %" PRIu64 "-%" PRIu64 " %016" PRIx64 "\n",
                (first - 1) / DIGEST_FRAMES_PER_LINE, first, last, h);
  out += line;
}

}  // namespace

bool show_digest(const std::string& hashes, std::string* digest, std::string* why) {
  std::istringstream in(hashes);
  std::string out, line, sound;
  uint64_t expected = 1, first = 1, h = 0xCBF29CE484222325ull;
  while (std::getline(in, line)) {
    if (!sound.empty()) {
      *why = "a line after the sound line";
      return false;
    }
    if (line.rfind("sound ", 0) == 0) {
      sound = line;
      continue;
    }
    unsigned long long number = 0;
    // The leading number must equal the count so far, so a missing, repeated or out-of-order frame
    // stops the fold.
    if (std::sscanf(line.c_str(), "%llu ", &number) != 1 || number != expected) {
      *why = "line " + std::to_string(expected) + " is not frame " + std::to_string(expected) + "'s";
      return false;
    }
    h = fnv1a(line + "\n", h);
    if (expected % DIGEST_FRAMES_PER_LINE == 0) {
      add_line(out, first, expected, h);
      first = expected + 1;
      h = 0xCBF29CE484222325ull;
    }
    ++expected;
  }
  if (sound.empty()) {
    *why = "no sound line at the end";
    return false;
  }
  // A trailing partial second, such as frames 121-130, still gets its own line.
  if (first < expected) add_line(out, first, expected - 1, h);
  *digest = out + sound + "\n";
  return true;
}
