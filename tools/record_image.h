// Builds a record image: each record is "ZOTMARK." | name | NUL | cursor 0 |
// size | data, back to back. Used by the build step and by tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BuiltRecord {
  std::string name;
  uint32_t name_offset;
};

inline void append_record(std::vector<uint8_t>& image, std::vector<BuiltRecord>& index,
                          const std::string& name, const std::vector<uint8_t>& data) {
  static const char MARKER[] = "ZOTMARK.";
  image.insert(image.end(), MARKER, MARKER + 8);
  index.push_back({name, static_cast<uint32_t>(image.size())});
  image.insert(image.end(), name.begin(), name.end());
  image.push_back(0);
  for (int i = 0; i < 4; ++i) image.push_back(0);  // cursor
  uint32_t size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(size >> (8 * i)));
  image.insert(image.end(), data.begin(), data.end());
}
