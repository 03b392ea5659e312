/*
 * Shrinks an XM module's sample data until a replay of the loader's bank placement fits a card's
 * memory. parse walks the module header, the patterns and the instruments to find each sample's
 * header, counts and, on request, its decoded values; fits replays the placement and totals the
 * bytes. fit_card first turns the largest 16-bit samples into 8-bit ones and then halves the rate
 * of the largest sample, checking the fit after each step. serialise rebuilds the file from the
 * original bytes with the sample fields rewritten and the data re-encoded as deltas.
 */
#include "apps/xm_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "driver/little_endian.h"
#include "music/gf1_registers.h"
#include "music/xm_file.h"

namespace xmfit {
namespace {

using namespace xm_file;

constexpr uint32_t BANK_BYTES = GF1_BANK_BYTES;
// With GF1_BANK_BYTES a power of two, this clears the offset within a bank and leaves the bank's
// base address.
constexpr uint32_t BANK_MASK = ~(GF1_BANK_BYTES - 1);

// These readers do no bounds checks; parse tests each range with has first.
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return ::le16(b.data() + at); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return ::le32(b.data() + at); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

struct Sample {
  size_t header;               // offset of its header in the file
  std::vector<int32_t> values;  // decoded from the deltas (when parsed to decode)
  uint32_t count = 0;           // values, decoded or not
  bool sixteen = false;
  uint32_t loop_start = 0, loop_length = 0;  // in samples
  int relative_note = 0;
  uint32_t bytes() const { return count * (sixteen ? 2u : 1u); }
};

struct Instrument {
  size_t start, header_end;  // its header and sample headers: [start, header_end)
  std::vector<Sample> samples;
};

struct Module {
  size_t instruments_start = 0, end = 0;
  std::vector<Instrument> instruments;
};

// decode: the samples' values too, not only their headers and counts.
bool parse(const std::vector<uint8_t>& b, Module* m, bool decode) {
  // Written as n <= size - at so that at + n cannot overflow.
  auto has = [&](size_t at, size_t n) { return at <= b.size() && n <= b.size() - at; };
  if (!has(MODULE_HEADER, ORDER)) return false;
  const uint32_t patterns = le16(b, MODULE_HEADER + PATTERNS);
  const uint32_t instruments = le16(b, MODULE_HEADER + INSTRUMENTS);
  // The pattern list starts HEADER_SIZE bytes past the module header's start.
  size_t at = MODULE_HEADER + size_t(le32(b, MODULE_HEADER + HEADER_SIZE));
  for (uint32_t p = 0; p < patterns; ++p) {
    if (!has(at, PATTERN_HEADER_BYTES)) return false;
    // Each pattern is skipped by its header size plus its packed data size.
    at += size_t(le32(b, at + PATTERN_HEADER_SIZE)) + le16(b, at + PATTERN_DATA_SIZE);
  }
  m->instruments_start = at;
  for (uint32_t i = 0; i < instruments; ++i) {
    if (!has(at, INSTRUMENT_HEAD_BYTES)) return false;
    Instrument ins;
    ins.start = at;
    const size_t size = le32(b, at + INSTRUMENT_SIZE);
    const uint32_t count = le16(b, at + INSTRUMENT_SAMPLES);
    if (count > MAX_SAMPLES) return false;
    // An instrument without samples is skipped whole, and its end is clamped to the file.
    if (count == 0) {
      at += size;
      ins.header_end = std::min(at, b.size());  // the loader reads nothing more of it
      m->instruments.push_back(ins);
      continue;
    }
    if (!has(at, SAMPLE_HEADER_SIZE + 4)) return false;
    const size_t sample_header = le32(b, at + SAMPLE_HEADER_SIZE);
    // A sample header too short to hold the fields read below is rejected.
    if (sample_header < SAMPLE_FIELD_BYTES) return false;
    // Sample headers begin one instrument size past its start, each sample_header bytes long.
    at += size;
    std::vector<uint32_t> lengths;
    for (uint32_t s = 0; s < count; ++s, at += sample_header) {
      if (!has(at, sample_header)) return false;
      Sample smp;
      smp.header = at;
      const uint8_t type = b[at + SAMPLE_TYPE];
      smp.sixteen = (type & SAMPLE_16BIT) != 0;
      const uint32_t width = smp.sixteen ? 2 : 1;
      // The file gives loop values in bytes; dividing by the width turns them into samples.
      smp.loop_start = le32(b, at + SAMPLE_LOOP_START) / width;
      smp.loop_length = (type & SAMPLE_LOOP_BITS) ? le32(b, at + SAMPLE_LOOP_LENGTH) / width : 0;
      smp.relative_note = int8_t(b[at + SAMPLE_RELATIVE_NOTE]);
      lengths.push_back(le32(b, at + SAMPLE_LENGTH));
      ins.samples.push_back(smp);
    }
    // The sample data follows all the headers, in the same order.
    ins.header_end = at;
    for (uint32_t s = 0; s < count; ++s) {
      Sample& smp = ins.samples[s];
      if (!has(at, lengths[s])) return false;
      // An odd trailing byte of a 16-bit sample is dropped: 7 bytes give 3 values, and the loop
      // below stops before that byte.
      smp.count = smp.sixteen ? lengths[s] / 2 : lengths[s];
      if (!decode) {
      } else if (smp.sixteen) {
        smp.values.reserve(smp.count);
        // The stored deltas are summed with wraparound at the sample's width.
        int16_t sum = 0;
        for (size_t k = 0; k + 1 < lengths[s]; k += 2) {
          sum = int16_t(sum + int16_t(le16(b, at + k)));
          smp.values.push_back(sum);
        }
      } else {
        smp.values.reserve(smp.count);
        int8_t sum = 0;
        for (size_t k = 0; k < lengths[s]; ++k) {
          sum = int8_t(sum + int8_t(b[at + k]));
          smp.values.push_back(sum);
        }
      }
      at += lengths[s];
    }
    m->instruments.push_back(std::move(ins));
  }
  m->end = std::min(at, b.size());
  return true;
}

// Sample bytes the loader places (with the loop copies) and whether they fit.
bool fits(const Module& m, uint32_t card_bytes, uint64_t* total) {
  // One placement cursor per bank, each starting at its bank's base.
  uint32_t next[4] = {0, BANK_BYTES, 2 * BANK_BYTES, 3 * BANK_BYTES};
  // Only the banks the card holds are tried, at most four.
  const uint32_t banks = std::min<uint32_t>(4, card_bytes / BANK_BYTES);
  bool ok = true;
  *total = 0;
  for (const Instrument& ins : m.instruments) {
    for (const Sample& s : ins.samples) {
      if (s.count == 0) continue;
      const uint64_t size = uint64_t(s.bytes()) + 4;
      *total += size;
      bool placed = false;
      for (uint32_t k = 0; k < banks && !placed; ++k) {
        const uint64_t p = next[k];
        // A sample goes in the first bank whose cursor is still inside that bank and where it does
        // not cross a bank boundary; the cursor then rounds up to even, so 11 bytes at 0 move it
        // to 12.
        if ((p & BANK_MASK) == uint64_t(k) * BANK_BYTES && (((p + size) ^ p) & BANK_MASK) == 0) {
          next[k] = uint32_t((p + size + 1) & ~uint64_t(1));
          placed = true;
        }
      }
      // One unplaced sample fails the fit, but the total still counts every sample.
      ok = ok && placed;
    }
  }
  return ok;
}

void to_8bit(Sample& s) {
  // Divided by 256 and rounded, then clamped: 32767 gives 128, clamped to 127.
  for (int32_t& v : s.values) v = std::clamp(int32_t(std::lrint(v / 256.0)), -128, 127);
  s.sixteen = false;
}

// Every pair of values averaged into one: the same sound at half the rate,
// its relative note an octave lower to keep its pitch.
void halve(Sample& s) {
  std::vector<int32_t> out;
  for (size_t k = 0; k < s.values.size(); k += 2) {
    // With an odd count the last value is averaged with itself.
    const int32_t b = k + 1 < s.values.size() ? s.values[k + 1] : s.values[k];
    out.push_back(int32_t(std::lrint((s.values[k] + b) / 2.0)));
  }
  s.values = std::move(out);
  s.count = uint32_t(s.values.size());
  // The loop end is halved separately: start 3 and length 5 end at 8, so the result is start 1,
  // end 4, length 3.
  const uint32_t end = (s.loop_start + s.loop_length) / 2;
  s.loop_start /= 2;
  s.loop_length = end > s.loop_start ? end - s.loop_start : 0;
  s.relative_note -= 12;
}

std::vector<uint8_t> serialise(const std::vector<uint8_t>& b, const Module& m) {
  // Everything before the first instrument is copied unchanged.
  std::vector<uint8_t> out(b.begin(), b.begin() + long(m.instruments_start));
  for (const Instrument& ins : m.instruments) {
    const size_t base = out.size();
    out.insert(out.end(), b.begin() + long(ins.start), b.begin() + long(ins.header_end));
    for (const Sample& s : ins.samples) {
      // Each sample header sits at the same offset from its instrument's start as in the source.
      const size_t h = base + (s.header - ins.start);
      const uint32_t width = s.sixteen ? 2 : 1;
      uint8_t& type = out[h + SAMPLE_TYPE];
      put32(out, h + SAMPLE_LENGTH, s.bytes());
      put32(out, h + SAMPLE_LOOP_START, s.loop_start * width);
      put32(out, h + SAMPLE_LOOP_LENGTH, s.loop_length * width);
      // Loop bits are cleared only when the loop became empty; the 16-bit bit follows the sample's
      // current width.
      if (s.loop_length == 0) type = uint8_t(type & ~SAMPLE_LOOP_BITS);
      type = uint8_t(s.sixteen ? type | SAMPLE_16BIT : type & ~SAMPLE_16BIT);
      out[h + SAMPLE_RELATIVE_NOTE] = uint8_t(int8_t(s.relative_note));
    }
    for (const Sample& s : ins.samples) {
      int32_t previous = 0;
      // Values are re-encoded as deltas from the previous one, low byte first when 16-bit.
      for (int32_t v : s.values) {
        const int32_t d = v - previous;
        previous = v;
        out.push_back(uint8_t(d));
        if (s.sixteen) out.push_back(uint8_t(d >> 8));
      }
    }
  }
  // Whatever followed the last sample's data is copied unchanged.
  out.insert(out.end(), b.begin() + long(m.end), b.end());
  return out;
}

}  // namespace

bool fit_card(std::vector<uint8_t>& module, uint32_t card_bytes, Fit* fit) {
  *fit = Fit{};
  Module m;
  // The headers tell whether the samples fit; their values are decoded only
  // when they do not.
  if (!parse(module, &m, false)) return false;
  for (const Instrument& ins : m.instruments)
    for (const Sample& s : ins.samples) fit->sixteen_bit += s.count != 0 && s.sixteen;
  if (fits(m, card_bytes, &fit->bytes_before)) {
    fit->bytes_after = fit->bytes_before;
    return true;
  }
  // The module is parsed again, this time decoding every sample's values.
  m = Module{};
  if (!parse(module, &m, true)) return false;
  std::vector<Sample*> all;
  for (Instrument& ins : m.instruments)
    for (Sample& s : ins.samples)
      if (s.count != 0) all.push_back(&s);
  auto largest = [&all](bool sixteen_only) {
    Sample* best = nullptr;
    for (Sample* s : all)
      if ((!sixteen_only || s->sixteen) && (best == nullptr || s->bytes() > best->bytes())) best = s;
    return best;
  };
  std::vector<const Sample*> halved;
  bool ok = false;
  // Each pass turns the largest remaining 16-bit sample into 8-bit; once none is left, it halves
  // the largest sample.
  while (!(ok = fits(m, card_bytes, &fit->bytes_after))) {
    if (Sample* s = largest(true)) {
      to_8bit(*s);
      ++fit->to_8bit;
      continue;
    }
    Sample* s = largest(false);
    // Stops with no sample, one under 64 values, or a relative note that would fall below -128
    // after the 12 taken off.
    if (s == nullptr || s->count < 64 || s->relative_note < -128 + 12) break;
    halve(*s);
    // A sample halved more than once is still counted once.
    if (std::find(halved.begin(), halved.end(), s) == halved.end()) halved.push_back(s);
  }
  fit->halved = int(halved.size());
  fit->changed = fit->to_8bit > 0 || fit->halved > 0;
  // The module is rewritten only on success; a failed fit leaves it as it was.
  if (ok) module = serialise(module, m);
  return ok;
}

std::string grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Commas go every three digits from the right: 1234567 gives "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

std::string describe(const Fit& fit, uint32_t card_bytes) {
  std::string line = "the samples need " + grouped(fit.bytes_before) + " bytes, the card has " +
                      grouped(card_bytes) + ": ";
  if (fit.to_8bit > 0)
    line += std::to_string(fit.to_8bit) + " of " + std::to_string(fit.sixteen_bit) + " 16-bit samples play as 8-bit";
  if (fit.halved > 0) {
    if (fit.to_8bit > 0) line += ", ";
    line += std::to_string(fit.halved) + (fit.halved == 1 ? " sample plays" : " samples play") + " at a lower rate";
  }
  return line + " (" + grouped(fit.bytes_after) + " bytes)";
}

}  // namespace xmfit
