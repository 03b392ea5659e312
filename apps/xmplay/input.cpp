/*
 * Reads a module's bytes from a file or standard input and prepares them for the loader. A module
 * cut short is shortened further so that it ends cleanly on what is whole, and a module the loader
 * refuses gets a named cause. Reading checks the signature after the first header bytes and stops
 * one byte past XM_INPUT_MAX_BYTES. xm_mend_truncated and xm_refusal_cause both walk the file as
 * the loader reads it: the header, each pattern by its header and data sizes, then each
 * instrument's head, its sample headers and the samples' data after them.
 */
#include "apps/xmplay/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/xm_fit.h"
#include "driver/little_endian.h"
#include "music/xm_file.h"

using namespace xm_file;

namespace {

// Reads until `want` bytes are in *out or the input ends. False with errno set on a read error.
bool read_up_to(int fd, std::vector<uint8_t>* out, uint64_t want) {
  // A 64 KiB buffer on the stack; each read asks for no more than what is still wanted.
  uint8_t buffer[65536];
  while (out->size() < want) {
    const size_t ask = size_t(std::min<uint64_t>(sizeof buffer, want - out->size()));
    const ssize_t n = ::read(fd, buffer, ask);
    // A read broken by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of input ends the loop without an error: *out is then shorter than want, and the caller
    // decides what that means.
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  return true;
}

using xmfit::grouped;

std::string plural(uint64_t n, const char* one, const char* many) {
  // plural(1, "byte", "bytes") gives "1 byte"; plural(1234, "byte", "bytes") gives "1,234 bytes".
  return grouped(n) + " " + (n == 1 ? one : many);
}

// "instrument 3" or "instruments 3-7" (1-based, inclusive).
std::string numbered(const char* one, const char* many, uint32_t first, uint32_t last) {
  if (first == last) return std::string(one) + " " + std::to_string(first);
  return std::string(many) + " " + std::to_string(first) + "-" + std::to_string(last);
}

// Written little-endian, the byte order that le16 and le32 read; at must lie within b.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

bool xm_read_input(const std::string& path, const std::string& name, ModuleInput* in, std::string* why) {
  *in = ModuleInput{};
  const bool standard = path == "-";
  const int fd = standard ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Closes the descriptor on every return below, but only a descriptor opened here: standard input
  // stays open.
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) ::close(fd);
    }
  } closer{fd, !standard};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = name + ": is a directory, not an XM module";
    return false;
  }
  // Standard input counts as not regular even when redirected from a file, so its size is limited
  // only by the read at the end.
  in->regular = S_ISREG(st.st_mode) && !standard;
  if (in->regular && uint64_t(st.st_size) > XM_INPUT_MAX_BYTES) {
    *why = name + ": " + grouped(uint64_t(st.st_size)) + " bytes, more than any XM module (the limit is " +
           grouped(XM_INPUT_MAX_BYTES >> 20) + " MiB)";
    return false;
  }
  // The signature first: a device or a stream that is no module is left
  // after a few bytes.
  auto failed = [&] {
    *why = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  };
  // Only the bytes up to MODULE_HEADER are read first, so a device or stream without the signature
  // is read no further.
  if (!read_up_to(fd, &in->bytes, MODULE_HEADER)) return failed();
  if (in->bytes.empty()) {
    *why = name + ": empty, not an XM module";
    return false;
  }
  if (in->bytes.size() < ID_BYTES || std::memcmp(in->bytes.data() + ID, ID_TEXT, ID_BYTES) != 0) {
    *why = name + ": not an XM module";
    return false;
  }
  // For a regular file the buffer is sized once from its length.
  if (in->regular) in->bytes.reserve(size_t(st.st_size));
  // One byte past the limit is asked for, so a stream larger than the limit shows up as a size of
  // limit + 1.
  if (!read_up_to(fd, &in->bytes, XM_INPUT_MAX_BYTES + 1)) return failed();
  if (in->bytes.size() > XM_INPUT_MAX_BYTES) {
    *why = name + ": more than " + grouped(XM_INPUT_MAX_BYTES >> 20) +
           " MiB, more than any XM module holds: not an XM module";
    // The bytes read so far are dropped.
    in->bytes = {};
    return false;
  }
  return true;
}

bool xm_mend_truncated(std::vector<uint8_t>& b, std::string* warning, std::string* why) {
  warning->clear();
  const uint64_t n = b.size();
  // What the loader reads, walked as it reads it: each read must lie whole in the file.
  auto has = [n](uint64_t at, uint64_t count) { return at <= n && count <= n - at; };
  if (!has(MODULE_HEADER, MODULE_HEADER_BYTES)) {
    *why = "not a valid XM module: truncated in its header (" + grouped(n) + " bytes)";
    return false;
  }
  const uint8_t* h = b.data() + MODULE_HEADER;
  const uint32_t patterns = le16(h + PATTERNS), instruments = le16(h + INSTRUMENTS);
  const uint64_t short_by_base = n;  // for the message: bytes the file has
  uint64_t at = MODULE_HEADER + uint64_t(le32(h + HEADER_SIZE));
  for (uint32_t p = 0; p < patterns; ++p) {
    const bool head = has(at, PATTERN_HEADER_BYTES);
    const uint64_t data = head ? at + le32(b.data() + at + PATTERN_HEADER_SIZE) : 0;
    const uint32_t size = head ? le16(b.data() + at + PATTERN_DATA_SIZE) : 0;
    // A cut within the patterns leaves no instrument to play, so it is an error rather than a
    // mend.
    if (!head || !has(data, size)) {
      *why = "not a valid XM module: truncated in " + numbered("pattern", "patterns", p, p) + " of " +
             std::to_string(patterns) + ", before any instrument (" + grouped(short_by_base) + " bytes)";
      return false;
    }
    at = data + size;
  }
  for (uint32_t i = 0; i < instruments; ++i) {
    const uint64_t start = at;
    bool whole = has(start, INSTRUMENT_HEAD_BYTES);
    const uint32_t count = whole ? le16(b.data() + start + INSTRUMENT_SAMPLES) : 0;
    // An instrument without samples needs only its size; a size that runs past the end is caught
    // by the next instrument's check.
    if (whole && count == 0) {
      at = start + le32(b.data() + start + INSTRUMENT_SIZE);
      continue;
    }
    // More samples than MAX_SAMPLES is treated as headers that are not whole.
    whole = whole && count <= MAX_SAMPLES && has(start, INSTRUMENT_FIELD_BYTES);
    uint64_t step = whole ? le32(b.data() + start + SAMPLE_HEADER_SIZE) : 0;
    uint64_t headers = whole ? start + le32(b.data() + start + INSTRUMENT_SIZE) : 0;
    // Each sample header lies step bytes after the one before it, starting past the instrument's
    // size.
    for (uint32_t s = 0; whole && s < count; ++s) whole = has(headers + s * step, SAMPLE_FIELD_BYTES);
    if (!whole) {
      // This instrument's headers are not all there: it and those after it go.
      if (i == 0) {
        *why = "not a valid XM module: truncated in the first instrument's headers (" + grouped(n) + " bytes)";
        return false;
      }
      // The module keeps the first i instruments and ends where this one began. For example, with
      // 10 instruments cut in the fourth's headers, i is 3: the count becomes 3 and the warning
      // names instruments 4-10.
      put16(b, MODULE_HEADER + INSTRUMENTS, i);
      b.resize(size_t(std::min<uint64_t>(start, n)));
      *warning = "truncated: " + numbered("instrument", "instruments", i + 1, instruments) +
                 " missing; playing what is there";
      return true;
    }
    // All of the instrument's sample headers come before its data.
    uint64_t data = headers + count * step;
    for (uint32_t s = 0; s < count; ++s) {
      const size_t field = size_t(headers + s * step + SAMPLE_LENGTH);
      const uint32_t length = le32(b.data() + field);
      if (has(data, length)) {
        data += length;
        continue;
      }
      // Cut in this sample's data: it keeps what it has (whole 16-bit
      // values), the instrument's later samples are empty, later
      // instruments go.
      const bool sixteen = (b[size_t(headers + s * step + SAMPLE_TYPE)] & SAMPLE_16BIT) != 0;
      // These are the bytes from this sample's data start to the end of the file, rounded down to
      // even for 16-bit. For example, a 16-bit sample of length 1000 with 301 bytes left keeps 300
      // and reports 700 missing.
      uint64_t kept = data < n ? n - data : 0;
      if (sixteen) kept &= ~uint64_t(1);
      const uint64_t missing = length - kept;
      put32(b, field, uint32_t(kept));
      // The later samples' lengths become 0 and the instrument count becomes i + 1, so this
      // instrument is the last and reads no data past the cut.
      for (uint32_t later = s + 1; later < count; ++later) put32(b, size_t(headers + later * step + SAMPLE_LENGTH), 0);
      put16(b, MODULE_HEADER + INSTRUMENTS, i + 1);
      b.resize(size_t(data + kept));
      // One missing byte reads "the last byte"; more read, for example, "the last 700 bytes".
      std::string what = (missing == 1 ? std::string("the last byte") : "the last " + plural(missing, "byte", "bytes")) +
                         " of sample " + std::to_string(s + 1) +
                         " of instrument " + std::to_string(i + 1);
      if (s + 1 < count) what += ", its later samples";
      if (i + 1 < instruments) what += ", " + numbered("instrument", "instruments", i + 2, instruments);
      *warning = "truncated: " + what + " missing; playing what is there";
      return true;
    }
    // The next instrument starts right after this one's sample data.
    at = data;
  }
  return true;
}

std::string xm_refusal_cause(const std::vector<uint8_t>& b) {
  // Returns the first limit the module breaks, or "" when it breaks none of those tested here.
  const uint64_t n = b.size();
  auto has = [n](uint64_t at, uint64_t count) { return at <= n && count <= n - at; };
  if (!has(MODULE_HEADER, MODULE_HEADER_BYTES)) return "truncated in its header";
  const uint8_t* h = b.data() + MODULE_HEADER;
  const uint32_t channels = le16(h + CHANNELS), song = le16(h + SONG_LENGTH), patterns = le16(h + PATTERNS),
                 instruments = le16(h + INSTRUMENTS);
  // The counts are tested in this order, so the first one out of range is the one named.
  if (channels < 1 || channels > 32) return plural(channels, "channel", "channels") + " (the format has 1 to 32)";
  if (song < 1 || song > 256) return "a song of " + plural(song, "order position", "order positions") + " (1 to 256)";
  if (patterns > 256) return plural(patterns, "pattern", "patterns") + " (at most 256)";
  if (instruments < 1 || instruments > 255)
    return plural(instruments, "instrument", "instruments") + " (the player takes 1 to 255)";
  uint64_t at = MODULE_HEADER + uint64_t(le32(h + HEADER_SIZE));
  for (uint32_t p = 0; p < patterns; ++p) {
    if (!has(at, PATTERN_HEADER_BYTES)) return "truncated in pattern " + std::to_string(p);
    const uint32_t rows = le16(b.data() + at + PATTERN_ROWS);
    if (rows < 1 || rows > 256) return "pattern " + std::to_string(p) + " has " + plural(rows, "row", "rows") + " (1 to 256)";
    at += uint64_t(le32(b.data() + at + PATTERN_HEADER_SIZE)) + le16(b.data() + at + PATTERN_DATA_SIZE);
  }
  for (uint32_t i = 0; i < instruments; ++i) {
    if (!has(at, INSTRUMENT_HEAD_BYTES)) return "truncated in instrument " + std::to_string(i + 1);
    const uint8_t* ins = b.data() + at;
    const uint32_t count = le16(ins + INSTRUMENT_SAMPLES);
    const std::string who = "instrument " + std::to_string(i + 1);
    if (count > MAX_SAMPLES) return who + " has " + std::to_string(count) + " samples (at most 16)";
    if (count == 0) {
      at += le32(ins + INSTRUMENT_SIZE);
      continue;
    }
    if (!has(at, INSTRUMENT_FIELD_BYTES)) return "truncated in " + who;
    // e is 0 for the volume envelope and 1 for the panning one; each is tested only when it is
    // switched on.
    for (int e = 0; e < 2; ++e) {
      const uint8_t type = ins[e == 0 ? VOLUME_TYPE : PAN_TYPE];
      if (!(type & ENV_ON)) continue;
      const uint32_t points = ins[e == 0 ? VOLUME_POINT_COUNT : PAN_POINT_COUNT];
      const uint8_t* p = ins + (e == 0 ? VOLUME_POINTS : PAN_POINTS);
      const std::string env = who + "'s " + (e == 0 ? "volume" : "panning") + " envelope";
      if (points < 1 || points > ENVELOPE_POINTS) return env + " is on with " + std::to_string(points) + " points (1 to 12)";
      if (le16(p) != 0) return env + " does not start at tick 0";
      // The ticks must rise strictly, so neighbouring points with equal ticks are refused too.
      for (uint32_t k = 1; k < points; ++k)
        if (le16(p + ENVELOPE_POINT_BYTES * k) <= le16(p + ENVELOPE_POINT_BYTES * (k - 1)))
          return env + "'s points are not in time order";
      // Only the last point is compared with 324, since the points are already known to be in
      // rising order.
      if (le16(p + ENVELOPE_POINT_BYTES * (points - 1)) > 324) return env + " runs past tick 324";
    }
    const uint64_t step = le32(ins + SAMPLE_HEADER_SIZE);
    const uint64_t headers = at + le32(ins + INSTRUMENT_SIZE);
    uint64_t data = headers + count * step;
    for (uint32_t s = 0; s < count; ++s) {
      if (!has(headers + s * step, SAMPLE_FIELD_BYTES)) return "truncated in " + who + "'s sample headers";
      data += le32(b.data() + headers + s * step + SAMPLE_LENGTH);
    }
    // The samples' data must end within the file; here a cut is named, not mended.
    if (data > n) return "truncated in " + who + "'s sample data";
    at = data;
  }
  return "";
}
