// A module's bytes on their way to xmplay's loader: read from a file, a
// device, a FIFO or standard input with a bounded read (the signature is
// checked before anything more is read, and no input grows past
// XM_INPUT_MAX_BYTES); a module that ends early cut to what is there, as
// the trackers' players load it; and, where the loader would refuse a
// module, the reason in words.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// More than any XM module holds.
constexpr uint64_t XM_INPUT_MAX_BYTES = 128ull << 20;

struct ModuleInput {
  std::vector<uint8_t> bytes;
  bool regular = false;  // a regular file: the loader may read it by its name
};

// `path` "-" is standard input. False with a one-line message in *why
// (starting with `name`): cannot open, a directory, empty, not an XM module,
// too large.
bool xm_read_input(const std::string& path, const std::string& name, ModuleInput* in, std::string* why);

// A module that ends before its last byte the loader reads: cut back to the
// patterns, instruments and sample data that are there whole (a sample cut
// short keeps what it has), the counts and lengths in its headers set to
// match. True with *warning saying what was missing (empty when nothing
// was); false with *why when too little is left to play (the header, or
// every instrument, missing).
bool xm_mend_truncated(std::vector<uint8_t>& bytes, std::string* warning, std::string* why);

// Why the loader refuses this module, in words ("33 channels (the format
// has 1 to 32)"); empty when none of the format's limits is broken.
std::string xm_refusal_cause(const std::vector<uint8_t>& bytes);
