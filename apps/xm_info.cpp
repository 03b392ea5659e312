/*
 * Reads the headers of an XM file's bytes and walks its patterns and instruments by their stored
 * sizes, collecting names, counts and the total sample data size without decoding any note or
 * sample. xm_info_read checks the signature, reads the fixed header, then steps over each pattern
 * and each instrument's sample headers and data. Every step is checked against the byte count, and
 * the result reaches *info only when the walk ends inside the file.
 */
#include "apps/xm_info.h"

#include <cstring>

#include "driver/little_endian.h"
#include "music/xm_file.h"

using namespace xm_file;

namespace {

// A fixed-size text field without its padding (zeros or spaces).
std::string text(const uint8_t* p, size_t n) {
  // Cut at the first zero, then drop trailing spaces: "Bass\0\0" and "Bass  " both give "Bass";
  // leading spaces stay.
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
  // At least ORDER bytes past the module header are required, so every fixed field read below lies
  // in the buffer.
  if (n < MODULE_HEADER + ORDER || std::memcmp(d + ID, ID_TEXT, ID_BYTES) != 0) {
    *why = "not an XM module";
    return false;
  }
  // Filled locally, so *info keeps its old value when a cut returns false.
  XmInfo x;
  x.title = text(d + TITLE, TEXT_BYTES);
  x.tracker = text(d + TRACKER, TEXT_BYTES);
  x.version = le16(d + VERSION);
  const uint8_t* h = d + MODULE_HEADER;
  uint64_t header_size = le32(h + HEADER_SIZE);
  x.song_length = le16(h + SONG_LENGTH);
  x.restart = le16(h + RESTART);
  x.channels = le16(h + CHANNELS);
  x.patterns = le16(h + PATTERNS);
  x.instruments = le16(h + INSTRUMENTS);
  x.linear = (le16(h + FLAGS) & FLAG_LINEAR) != 0;
  x.speed = le16(h + SPEED);
  x.bpm = le16(h + BPM);
  // Every length is checked against what is left before it is used.
  auto cut = [why](const char* what) {
    *why = std::string("truncated in its ") + what;
    return false;
  };
  // The header size counts from MODULE_HEADER, so the first pattern begins right after it.
  uint64_t pos = MODULE_HEADER + header_size;
  for (uint32_t p = 0; p < x.patterns; ++p) {
    if (pos + PATTERN_HEADER_BYTES > n) return cut("patterns");
    // A pattern spans its header size plus its packed data size; only the header fields are
    // checked here, and the whole span by the check after the loop.
    pos += uint64_t(le32(d + pos + PATTERN_HEADER_SIZE)) + le16(d + pos + PATTERN_DATA_SIZE);
  }
  if (pos > n) return cut("patterns");
  for (uint32_t i = 0; i < x.instruments; ++i) {
    if (pos + INSTRUMENT_HEAD_BYTES > n) return cut("instruments");
    x.instrument_names.push_back(text(d + pos + INSTRUMENT_NAME, INSTRUMENT_TYPE - INSTRUMENT_NAME));
    uint64_t size = le32(d + pos + INSTRUMENT_SIZE);
    uint32_t count = le16(d + pos + INSTRUMENT_SAMPLES);
    uint64_t sample_header = SAMPLE_HEADER_BYTES;
    if (count > 0) {
      // The sample header size lies past the instrument's short head, so it gets its own check and
      // is read only when samples follow.
      if (pos + SAMPLE_HEADER_SIZE + 4 > n) return cut("instruments");
      sample_header = le32(d + pos + SAMPLE_HEADER_SIZE);
    }
    pos += size;
    uint64_t data = 0;
    // All sample headers come first and the data after them, so the lengths are summed here and
    // the data skipped once below.
    for (uint32_t s = 0; s < count; ++s) {
      if (pos + SAMPLE_LENGTH + 4 > n) return cut("sample headers");
      data += le32(d + pos + SAMPLE_LENGTH);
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
