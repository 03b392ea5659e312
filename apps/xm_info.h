// What an XM file's headers say about it, read without loading the module:
// for xmplay --info.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct XmInfo {
  std::string title, tracker;
  uint16_t version = 0;  // 0x0104 for version 1.04
  bool linear = true;    // frequency table
  uint32_t channels = 0, patterns = 0, instruments = 0, samples = 0;
  uint64_t sample_bytes = 0;  // as stored in the file
  uint32_t song_length = 0, restart = 0, speed = 0, bpm = 0;
  std::vector<std::string> instrument_names;  // one per instrument, padding dropped
};

// False, with the reason in *why, when the bytes are no XM file or end before
// the headers and sample data they announce.
bool xm_info_read(const std::vector<uint8_t>& bytes, XmInfo* info, std::string* why);
