/*
 * Encodes an xmfile::Module into little-endian XM file bytes. serialise() writes the module header
 * and the 256-entry order table. It then writes each pattern's header and data, which is raw
 * bytes, cells packed by pack_pattern, or nothing, and finally each instrument through
 * put_instrument. An instrument's header is padded or cut to its stated size, then followed by all
 * its sample headers and then all its delta-coded sample data. Stored counts and lengths come from
 * the vectors unless an override field is set.
 */
#include "tools/xm_writer.h"

namespace xmfile {

namespace {

using namespace xm_file;

// put16 and put32 emit the low byte first, and put8 keeps only the low byte of its argument.
void put8(std::vector<uint8_t>& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& o, uint32_t v) {
  put8(o, v);
  put8(o, v >> 8);
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, v);
  put16(o, v >> 16);
}
// Longer strings are cut at width with no terminator; shorter ones are zero-padded.
void put_text(std::vector<uint8_t>& o, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) put8(o, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void put_instrument(std::vector<uint8_t>& o, const Instrument& ins) {
  const size_t start = o.size();
  const uint32_t n = uint32_t(ins.samples.size());
  // An explicit header_size wins; otherwise the size depends on whether samples exist, since only
  // then do the fields after the sample count follow.
  const uint32_t size = ins.header_size ? ins.header_size : (n ? INSTRUMENT_HEADER_BYTES : INSTRUMENT_HEAD_BYTES);
  put32(o, size);
  put_text(o, ins.name, INSTRUMENT_TYPE - INSTRUMENT_NAME);
  put8(o, 0);
  put16(o, n);
  if (n > 0) {
    put32(o, SAMPLE_HEADER_BYTES);
    for (uint8_t k : ins.key_map) put8(o, k);
    // Each envelope always fills ENVELOPE_POINTS slots: extra points are dropped and missing ones
    // are written as zeros, while the count byte still reports the vector size unless overridden.
    for (const Envelope* e : {&ins.volume, &ins.panning}) {
      for (size_t i = 0; i < ENVELOPE_POINTS; ++i) {
        put16(o, i < e->points.size() ? e->points[i].first : 0);
        put16(o, i < e->points.size() ? e->points[i].second : 0);
      }
    }
    for (const Envelope* e : {&ins.volume, &ins.panning}) {
      put8(o, e->point_count_override >= 0 ? uint32_t(e->point_count_override)
                                           : uint32_t(e->points.size()));
    }
    for (const Envelope* e : {&ins.volume, &ins.panning}) {
      put8(o, e->sustain);
      put8(o, e->loop_start);
      put8(o, e->loop_end);
    }
    put8(o, ins.volume.type);
    put8(o, ins.panning.type);
    put8(o, ins.vibrato_type);
    put8(o, ins.vibrato_sweep);
    put8(o, ins.vibrato_depth);
    put8(o, ins.vibrato_rate);
    put16(o, ins.fadeout);
  }
  // The rest of the header is reserved; a smaller stated size cuts it short.
  o.resize(start + size, 0);
  // An instrument without samples ends at its header.
  if (n == 0) return;
  // All sample headers come first and all sample data after, in the same order, so a reader pairs
  // them by position.
  for (const Sample& s : ins.samples) {
    const uint32_t bytes = uint32_t(s.values.size()) * (s.sixteen_bit ? 2 : 1);
    put32(o, s.length_override >= 0 ? uint32_t(s.length_override) : bytes);
    put32(o, s.loop_start);
    put32(o, s.loop_length);
    put8(o, s.volume);
    put8(o, static_cast<uint8_t>(s.finetune));
    put8(o, uint32_t(s.loop_type) | (s.sixteen_bit ? 0x10u : 0u));
    put8(o, s.panning);
    put8(o, static_cast<uint8_t>(s.relative_note));
    put8(o, 0);
    put_text(o, s.name, SAMPLE_HEADER_BYTES - SAMPLE_NAME);
  }
  for (const Sample& s : ins.samples) {
    int32_t previous = 0;
    for (int32_t v : s.values) {
      // Each value is stored as its difference from the previous one, starting from 0 in each
      // sample; unsigned arithmetic wraps, and only the low 8 or 16 bits are kept: 8-bit values
      // 100 then 90 store 100 and 0xF6.
      const uint32_t delta = static_cast<uint32_t>(v) - static_cast<uint32_t>(previous);
      previous = v;
      if (s.sixteen_bit) {
        put16(o, delta);
      } else {
        put8(o, delta);
      }
    }
  }
}

}  // namespace

// A cell with all five fields is stored whole (one byte shorter); any other
// cell as a mask byte and the fields present. A note with the top bit set
// would read as a mask, so such a cell is always masked.
std::vector<uint8_t> pack_pattern(const Pattern& p, uint32_t channels) {
  std::vector<uint8_t> out;
  // Exactly rows * channels cells are written: missing cells pack as empty and extra ones are
  // ignored.
  const size_t count = size_t(p.rows) * channels;
  for (size_t i = 0; i < count; ++i) {
    const Cell c = i < p.cells.size() ? p.cells[i] : Cell{};
    const uint8_t f[5] = {c.note, c.instrument, c.volume, c.effect, c.parameter};
    uint8_t mask = 0;
    // Bit k marks field k as nonzero, so zero fields are never stored and read back as zero.
    for (uint32_t k = 0; k < CELL_FIELDS; ++k) mask = static_cast<uint8_t>(mask | (f[k] ? 1 << k : 0));
    if (mask == PACKED_ALL_FIELDS && c.note < PACKED_MASK) {
      for (uint8_t b : f) put8(out, b);
    } else {
      // An empty cell comes out as the single byte PACKED_MASK.
      put8(out, PACKED_MASK | mask);
      for (uint32_t k = 0; k < CELL_FIELDS; ++k) {
        if (mask & (1 << k)) put8(out, f[k]);
      }
    }
  }
  return out;
}

std::vector<uint8_t> serialise(const Module& m) {
  std::vector<uint8_t> o;
  put_text(o, ID_TEXT, ID_BYTES);
  put_text(o, m.name, TEXT_BYTES);
  put8(o, 0x1A);
  put_text(o, m.tracker, TEXT_BYTES);
  put16(o, 0x0104);
  put32(o, MODULE_HEADER_BYTES);
  put16(o, m.song_length);
  put16(o, m.restart);
  put16(o, m.channels);
  // The counts can be overridden, so a stated count may disagree with the data that follows.
  put16(o, m.pattern_count_override >= 0 ? uint32_t(m.pattern_count_override)
                                         : uint32_t(m.patterns.size()));
  put16(o, m.instrument_count_override >= 0 ? uint32_t(m.instrument_count_override)
                                            : uint32_t(m.instruments.size()));
  put16(o, m.flags);
  put16(o, m.speed);
  put16(o, m.bpm);
  // All 256 order entries are written, whatever song_length says.
  for (uint8_t e : m.order) put8(o, e);
  for (const Pattern& p : m.patterns) {
    std::vector<uint8_t> data;
    // Raw bytes take precedence; a pattern with neither cells nor raw data stores zero packed
    // bytes.
    if (p.use_raw) {
      data = p.raw;
    } else if (!p.cells.empty()) {
      // Cells are indexed with the module's channel count, so they must be laid out rows *
      // channels for that count.
      data = pack_pattern(p, m.channels);
    }
    put32(o, PATTERN_HEADER_BYTES);
    put8(o, 0);
    put16(o, p.rows);
    put16(o, uint32_t(data.size()));
    o.insert(o.end(), data.begin(), data.end());
  }
  for (const Instrument& ins : m.instruments) put_instrument(o, ins);
  return o;
}

}  // namespace xmfile
