// Fitting an XM module's samples into the wavetable card's memory, as the
// players of the card's time did: 16-bit samples become 8-bit, largest first,
// and if that is not enough the largest samples are resampled at half their
// rate (their relative note an octave down, so they keep their pitch) until the
// loader's placement succeeds.
//
// Placement is the loader's: every sample with data, in file order, into the
// first 256 KiB bank where it fits with its 4 loop-copy bytes, the bank's
// next address rounded up to even.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xmfit {

struct Fit {
  bool changed = false;
  uint64_t bytes_before = 0;  // sample bytes with their loop copies, before
  uint64_t bytes_after = 0;
  int sixteen_bit = 0;        // 16-bit samples in the module
  int to_8bit = 0;            // of them, played as 8-bit
  int halved = 0;             // samples played at half rate (once or more)
};

// Whether the samples of `module` (an XM file's bytes) fit `card_bytes` of
// card memory (a multiple of 256 KiB) as the loader places them; if not,
// rewrites `module` with reduced samples. False when the module cannot be
// read (the loader then reports why) or cannot be made to fit.
bool fit_card(std::vector<uint8_t>& module, uint32_t card_bytes, Fit* fit);

// One line for the user: what was reduced and why.
std::string describe(const Fit& fit, uint32_t card_bytes);

// A count with its thousands grouped: 1,234,567.
std::string grouped(uint64_t n);

}  // namespace xmfit
