#include "apps/xm_info.h"

#include <cstring>

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// A fixed-size text field without its padding (zeros or spaces).
std::string text(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  size_t zero = s.find('\0');
  if (zero != std::string::npos) s.resize(zero);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

bool xm_info_read(const std::vector<uint8_t>& bytes, XmInfo* info, std::string* why) {
  const uint8_t* d = bytes.data();
  const uint64_t n = bytes.size();
  if (n < 80 || std::memcmp(d, "Extended Module: ", 17) != 0) {
    *why = "not an XM module";
    return false;
  }
  XmInfo x;
  x.title = text(d + 17, 20);
  x.tracker = text(d + 38, 20);
  x.version = uint16_t(le16(d + 58));
  uint64_t header_size = le32(d + 60);
  x.song_length = le16(d + 64);
  x.restart = le16(d + 66);
  x.channels = le16(d + 68);
  x.patterns = le16(d + 70);
  x.instruments = le16(d + 72);
  x.linear = (le16(d + 74) & 1) != 0;
  x.speed = le16(d + 76);
  x.bpm = le16(d + 78);
  // Every length is checked against what is left before it is used.
  auto cut = [why](const char* what) {
    *why = std::string("truncated in its ") + what;
    return false;
  };
  uint64_t pos = 60 + header_size;
  for (uint32_t p = 0; p < x.patterns; ++p) {
    if (pos + 9 > n) return cut("patterns");
    pos += uint64_t(le32(d + pos)) + le16(d + pos + 7);
  }
  if (pos > n) return cut("patterns");
  for (uint32_t i = 0; i < x.instruments; ++i) {
    if (pos + 29 > n) return cut("instruments");
    uint64_t size = le32(d + pos);
    uint32_t count = le16(d + pos + 27);
    uint64_t sample_header = 40;
    if (count > 0) {
      if (pos + 33 > n) return cut("instruments");
      sample_header = le32(d + pos + 29);
    }
    pos += size;
    uint64_t data = 0;
    for (uint32_t s = 0; s < count; ++s) {
      if (pos + 4 > n) return cut("sample headers");
      data += le32(d + pos);
      pos += sample_header;
    }
    pos += data;
    if (pos > n) return cut("sample data");
    x.samples += count;
    x.sample_bytes += data;
  }
  *info = x;
  return true;
}
