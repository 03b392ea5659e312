// XM writing, reading back and a row-time walk. The walk follows the show's
// sequencing rules so that the composer and its tests know when each sync
// command plays on the show's own player.
#include <algorithm>
#include <cstring>

#include "driver/little_endian.h"
#include "music/gf1_registers.h"
#include "music/gus.h"
#include "music/xm_file.h"
#include "tools/compose.h"
#include "tools/xm_writer.h"

using namespace xm_file;

namespace {

// Point indices of -1 (none) are stored as 0 with their type bit clear.
xmfile::Envelope envelope(const std::vector<XmEnvelopePoint>& env, int sustain, int loop_start,
                          int loop_end) {
  xmfile::Envelope e;
  for (const XmEnvelopePoint& p : env) e.points.emplace_back(p.x, p.y);
  // An empty point list leaves the type as constructed, so sustain or loop indices given without
  // points are still written but not switched on.
  if (!env.empty()) {
    e.type = static_cast<uint8_t>(xm_file::ENV_ON | (sustain >= 0 ? xm_file::ENV_SUSTAIN : 0) |
                                  (loop_start >= 0 ? xm_file::ENV_LOOP : 0));
  }
  // The max turns a -1 index into 0; the uint8_t cast keeps only the low 8 bits of any index above
  // 255.
  e.sustain = static_cast<uint8_t>(std::max(sustain, 0));
  e.loop_start = static_cast<uint8_t>(std::max(loop_start, 0));
  e.loop_end = static_cast<uint8_t>(std::max(loop_end, 0));
  return e;
}

// Fields of a byte vector; out-of-range reads give 0 and set ok false.
struct Reader {
  const std::vector<uint8_t>& d;
  bool ok = true;
  bool has(size_t at, size_t n) {
    // Written as n <= size - at, after checking at <= size, so a huge offset cannot wrap at + n.
    // Once ok is false it stays false and every later read returns 0, so one check of r.ok after
    // parsing covers every read.
    ok = ok && at <= d.size() && n <= d.size() - at;
    return ok;
  }
  uint32_t u8(size_t at) { return has(at, 1) ? d[at] : 0; }
  uint32_t u16(size_t at) { return has(at, 2) ? le16(d.data() + at) : 0; }
  uint32_t u32(size_t at) { return has(at, 4) ? le32(d.data() + at) : 0; }
};

}  // namespace

std::vector<uint8_t> xm_write(const XmModule& m) {
  xmfile::Module f;
  f.name = m.name;
  // resize pads a short name with spaces and cuts a long one to 20 bytes.
  f.name.resize(20, ' ');
  f.tracker = "kestrinavo compose";
  f.tracker.resize(20, ' ');
  f.channels = static_cast<uint16_t>(m.channels);
  f.song_length = static_cast<uint16_t>(m.orders.size());
  f.restart = static_cast<uint16_t>(m.restart);
  f.speed = static_cast<uint16_t>(m.speed);
  f.bpm = static_cast<uint16_t>(m.bpm);
  // At most 256 orders fit the table, while song_length still carries the full count.
  std::copy_n(m.orders.begin(), std::min<size_t>(m.orders.size(), 256), f.order);
  for (const XmPattern& p : m.patterns) {
    xmfile::Pattern& fp = f.patterns.emplace_back();
    fp.rows = static_cast<uint16_t>(p.rows);
    for (const XmCell& c : p.cells)
      fp.cells.push_back({c.note, c.instrument, c.volume, c.effect, c.param});
  }
  for (const XmInstrument& ins : m.instruments) {
    xmfile::Instrument& fi = f.instruments.emplace_back();
    fi.name = ins.name;
    std::copy_n(ins.keymap, 96, fi.key_map);
    fi.volume = envelope(ins.volume_env, ins.volume_sustain, ins.volume_loop_start,
                         ins.volume_loop_end);
    fi.panning = envelope(ins.panning_env, ins.panning_sustain, ins.panning_loop_start,
                          ins.panning_loop_end);
    fi.fadeout = ins.fadeout;
    for (const XmSample& s : ins.samples) {
      xmfile::Sample& fs = fi.samples.emplace_back();
      // The model's loop points count samples, but the file wants bytes, so 16-bit loops are
      // doubled: a loop_start of 100 is written as 200.
      const uint32_t width = s.bits == 16 ? 2 : 1;
      fs.values.assign(s.data.begin(), s.data.end());
      fs.sixteen_bit = s.bits == 16;
      fs.loop_start = s.loop_start * width;
      fs.loop_length = s.loop_length * width;
      fs.loop_type = static_cast<uint8_t>(s.loop_type);
      fs.volume = s.volume;
      fs.finetune = s.finetune;
      fs.panning = s.panning;
      fs.relative_note = s.relative_note;
      fs.name = s.name;
    }
  }
  return xmfile::serialise(f);
}

bool xm_read(const std::vector<uint8_t>& file, XmReadback* out, std::string* error) {
  Reader r{file};
  *out = XmReadback{};
  // The size and ID are checked before any header field is read.
  if (file.size() < MODULE_HEADER + MODULE_HEADER_BYTES ||
      std::memcmp(file.data() + ID, ID_TEXT, ID_BYTES) != 0) {
    *error = "not an XM module";
    return false;
  }
  constexpr size_t H = MODULE_HEADER;
  // The header size is counted from the start of the module header, so the first pattern begins at
  // H + header_size.
  const uint32_t header_size = r.u32(H + HEADER_SIZE);
  out->song_length = static_cast<int>(r.u16(H + SONG_LENGTH));
  out->restart = static_cast<int>(r.u16(H + RESTART));
  out->channels = static_cast<int>(r.u16(H + CHANNELS));
  out->patterns = static_cast<int>(r.u16(H + PATTERNS));
  out->instruments = static_cast<int>(r.u16(H + INSTRUMENTS));
  out->linear = (r.u16(H + FLAGS) & FLAG_LINEAR) != 0;
  out->speed = static_cast<int>(r.u16(H + SPEED) & 0xFF);
  out->bpm = static_cast<int>(r.u16(H + BPM) & 0xFF);
  // All 256 order bytes are read whatever the song length, so xm_walk can look up any order below
  // 256.
  for (int i = 0; i < 256; ++i) out->orders.push_back(static_cast<uint8_t>(r.u8(H + ORDER + i)));
  if (out->channels < 1 || out->channels > 32) {
    *error = "channel count out of range";
    return false;
  }
  size_t at = H + header_size;
  for (int p = 0; p < out->patterns; ++p) {
    // The pattern header gives its own length, and the packed cells start right after it.
    const uint32_t length = r.u32(at + PATTERN_HEADER_SIZE);
    const int rows = static_cast<int>(r.u16(at + PATTERN_ROWS));
    const uint32_t packed = r.u16(at + PATTERN_DATA_SIZE);
    XmPattern pat;
    pat.rows = rows;
    pat.cells.assign(static_cast<size_t>(rows * out->channels), XmCell{});
    size_t q = at + length;
    const size_t end = q + packed;
    // Zero packed bytes means every cell stays empty. A cell with the packing bit set reads one
    // byte for each field bit: bits 1 and 2 give flag, note and instrument, 3 bytes. Otherwise the
    // first byte is the note and four more bytes follow, 5 in all.
    for (size_t c = 0; packed && c < pat.cells.size(); ++c) {
      XmCell& cell = pat.cells[c];
      const uint32_t b = r.u8(q++);
      if (b & PACKED_MASK) {
        if (b & 1) cell.note = static_cast<uint8_t>(r.u8(q++));
        if (b & 2) cell.instrument = static_cast<uint8_t>(r.u8(q++));
        if (b & 4) cell.volume = static_cast<uint8_t>(r.u8(q++));
        if (b & 8) cell.effect = static_cast<uint8_t>(r.u8(q++));
        if (b & 16) cell.param = static_cast<uint8_t>(r.u8(q++));
      } else {
        cell.note = static_cast<uint8_t>(b);
        cell.instrument = static_cast<uint8_t>(r.u8(q++));
        cell.volume = static_cast<uint8_t>(r.u8(q++));
        cell.effect = static_cast<uint8_t>(r.u8(q++));
        cell.param = static_cast<uint8_t>(r.u8(q++));
      }
    }
    // Unpacking has to end exactly at the declared data size. Too few or too many bytes for rows ×
    // channels cells fails here.
    if (q != end) {
      *error = "pattern " + std::to_string(p) + " does not unpack to its cells";
      return false;
    }
    out->pattern_data.push_back(std::move(pat));
    at = end;
  }
  for (int i = 0; i < out->instruments; ++i) {
    const uint32_t size = r.u32(at + INSTRUMENT_SIZE);
    const uint32_t samples = r.u16(at + INSTRUMENT_SAMPLES);
    // A sample header size is read only when the instrument has samples.
    const uint32_t sample_header = samples ? r.u32(at + SAMPLE_HEADER_SIZE) : 0;
    size_t q = at + size;
    uint32_t data = 0;
    // The sample headers sit one after another after the instrument header, and all sample data
    // follows them. Only the lengths are summed to find the next instrument.
    for (uint32_t s = 0; s < samples; ++s) {
      const uint32_t length = r.u32(q + s * sample_header + SAMPLE_LENGTH);
      data += length;
      out->largest_sample = std::max(out->largest_sample, length);
    }
    out->sample_bytes += data;
    at = q + samples * sample_header + data;
  }
  // Comparing with the file size catches trailing bytes as well as a short file.
  if (!r.ok || at != file.size()) {
    *error = "module is truncated or has trailing bytes";
    return false;
  }
  return true;
}

bool xm_walk(const XmReadback& m, XmWalk* out, std::string* error) {
  *out = XmWalk{};
  const int channels = m.channels;
  // Returns null for an order outside the table or for an order naming a pattern that was not
  // read.
  auto pattern_at = [&](int order) -> const XmPattern* {
    if (order < 0 || order >= 256) return nullptr;
    const int p = m.orders[static_cast<size_t>(order)];
    return p < static_cast<int>(m.pattern_data.size()) ? &m.pattern_data[static_cast<size_t>(p)]
                                                       : nullptr;
  };
  int speed = m.speed, bpm = m.bpm;
  int order = 0, row = 0;
  const XmPattern* pat = pattern_at(0);
  if (!pat || m.song_length < 1) {
    *error = "order 0 names no pattern";
    return false;
  }
  // These hold the E6x pattern loop state, kept separately for each channel.
  std::vector<int> loop_row(static_cast<size_t>(channels), 0);
  std::vector<int> loop_count(static_cast<size_t>(channels), 0);
  double now = 0;  // seconds since the timer started
  // The tick length comes from the GF1 timer count for the current bpm. It is re-evaluated on
  // every call, so an Fxx tempo change takes effect on the next row.
  auto tick_seconds = [&]() { return (256 - gus_timer_count(uint8_t(bpm))) * GF1_TIMER2_UNIT_US * 1e-6; };
  now += tick_seconds();  // the first tick comes one period after the start
  // The walk ends successfully only when a row runs off the last order. A song that keeps jumping
  // back with Bxx runs until this limit and fails.
  constexpr int ROW_LIMIT = 100000;
  for (int played = 0; played < ROW_LIMIT; ++played) {
    out->visits.push_back({order, row, now});
    int next_order = order, next_row = row + 1;
    bool order_changed = false;
    int delay = 0;
    // Channels are read left to right, so a later channel's Fxx, Bxx or Dxx on the same row
    // overrides an earlier one.
    for (int c = 0; c < channels; ++c) {
      const XmCell& cell = pat->cells[static_cast<size_t>(row * channels + c)];
      const int p = cell.param, x = p >> 4, y = p & 15;
      switch (cell.effect) {
        case 0x07:
          // Effect 7 cells are recorded as sync commands, stamped with the time the row starts.
          out->syncs.push_back({order, row, now, cell.param});
          break;
        case 0x0F:
          // F06 sets the speed to 6 ticks a row, and F7D sets the bpm to 125.
          if (p < 0x20) speed = p;
          else bpm = p;
          break;
        case 0x0B:
          // This is a jump to an order. A later Bxx on the same row resets the row to 0 even after
          // a Dxx.
          next_order = p;
          next_row = 0;
          order_changed = true;
          break;
        case 0x0D:
          // The parameter is read as two decimal digits, so D12 (x 1, y 2) breaks to row 12. If an
          // earlier channel already set the order with Bxx, only the row changes.
          next_row = x * 10 + y;
          if (!order_changed) {
            // A break on the last order wraps to order 0 instead of ending the walk.
            next_order = order + 1 < m.song_length ? order + 1 : 0;
            order_changed = true;
          }
          break;
        case 0x0E:
          if (x == 6) {
            if (y == 0) {
              // E60 marks the row the loop returns to.
              loop_row[static_cast<size_t>(c)] = row;
            } else {
              int& count = loop_count[static_cast<size_t>(c)];
              // The count starts at y + 1 and counts down, jumping back while it is nonzero. E62:
              // 3→2 jump, 2→1 jump, 1→0 continue, so the loop plays 3 times and the counter is
              // left at 0 for the next pass.
              if (count == 0) count = y + 1;
              if (--count != 0) next_row = loop_row[static_cast<size_t>(c)];
            }
          } else if (x == 0xE && delay == 0) {
            // Only the first EEy on a row sets the delay.
            delay = y;
          }
          break;
        default:
          break;
      }
    }
    // A speed of 0 is treated as 1 tick a row.
    const int row_ticks = speed == 0 ? 1 : speed;
    // A row lasts speed × (delay + 1) ticks. At speed 6 with EE2 that is 18 ticks.
    now += tick_seconds() * row_ticks * (delay + 1);
    ++out->rows_played;
    // The pattern ran out with no jump, so play goes to the next order. Past the last order, the
    // song has ended.
    if (!order_changed && next_row >= pat->rows) {
      next_order = order + 1;
      next_row = 0;
      if (next_order >= m.song_length) {
        // The one-tick offset added before the first row is taken off, so loop_seconds measures
        // from the first row to the end.
        out->loop_seconds = now - tick_seconds();
        return true;
      }
    }
    order = next_order;
    row = next_row;
    pat = pattern_at(order);
    // A jump or break can name an order with no pattern or a row past the pattern's end.
    if (!pat || row >= pat->rows) {
      *error = "the song jumps to a row that does not exist";
      return false;
    }
  }
  *error = "the song does not loop within the row limit";
  return false;
}
