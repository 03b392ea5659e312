// XM writing, reading back and a row-time walk. The walk follows the show's
// sequencing rules so that the composer and its tests know when each sync
// command plays on the show's own player.
#include <algorithm>
#include <cstring>

#include "tools/compose.h"

namespace {

void put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& out, uint32_t v) {
  put8(out, v & 0xFF);
  put8(out, (v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t width, char pad) {
  for (size_t i = 0; i < width; ++i)
    out.push_back(static_cast<uint8_t>(i < text.size() ? text[i] : pad));
}

void pack_pattern(const XmPattern& p, int channels, std::vector<uint8_t>& out) {
  for (int r = 0; r < p.rows; ++r) {
    for (int c = 0; c < channels; ++c) {
      const XmCell& cell = p.cells[static_cast<size_t>(r * channels + c)];
      uint8_t mask = 0x80;
      if (cell.note) mask |= 1;
      if (cell.instrument) mask |= 2;
      if (cell.volume) mask |= 4;
      if (cell.effect) mask |= 8;
      if (cell.param) mask |= 16;
      if (mask == 0x9F) {  // all five present: the unpacked form is shorter
        put8(out, cell.note);
        put8(out, cell.instrument);
        put8(out, cell.volume);
        put8(out, cell.effect);
        put8(out, cell.param);
        continue;
      }
      put8(out, mask);
      if (cell.note) put8(out, cell.note);
      if (cell.instrument) put8(out, cell.instrument);
      if (cell.volume) put8(out, cell.volume);
      if (cell.effect) put8(out, cell.effect);
      if (cell.param) put8(out, cell.param);
    }
  }
}

void put_envelope(std::vector<uint8_t>& out, const std::vector<XmEnvelopePoint>& env) {
  for (size_t i = 0; i < 12; ++i) {
    put16(out, i < env.size() ? env[i].x : 0);
    put16(out, i < env.size() ? env[i].y : 0);
  }
}

uint8_t env_type(const std::vector<XmEnvelopePoint>& env, int sustain, int loop_start) {
  if (env.empty()) return 0;
  return static_cast<uint8_t>(1 | (sustain >= 0 ? 2 : 0) | (loop_start >= 0 ? 4 : 0));
}

// Little-endian readers over a byte vector; out-of-range reads set *ok false.
struct Reader {
  const std::vector<uint8_t>& d;
  bool ok = true;
  uint32_t u8(size_t at) {
    if (at >= d.size()) {
      ok = false;
      return 0;
    }
    return d[at];
  }
  uint32_t u16(size_t at) { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(size_t at) { return u16(at) | u16(at + 2) << 16; }
};

}  // namespace

std::vector<uint8_t> xm_write(const XmModule& m) {
  std::vector<uint8_t> out;
  put_text(out, "Extended Module: ", 17, ' ');
  put_text(out, m.name, 20, ' ');
  put8(out, 0x1A);
  put_text(out, "kestrinavo compose", 20, ' ');
  put16(out, 0x0104);
  put32(out, 276);
  put16(out, static_cast<uint32_t>(m.orders.size()));
  put16(out, static_cast<uint32_t>(m.restart));
  put16(out, static_cast<uint32_t>(m.channels));
  put16(out, static_cast<uint32_t>(m.patterns.size()));
  put16(out, static_cast<uint32_t>(m.instruments.size()));
  put16(out, 1);  // linear frequency table
  put16(out, static_cast<uint32_t>(m.speed));
  put16(out, static_cast<uint32_t>(m.bpm));
  for (size_t i = 0; i < 256; ++i) put8(out, i < m.orders.size() ? m.orders[i] : 0);

  for (const XmPattern& p : m.patterns) {
    std::vector<uint8_t> packed;
    pack_pattern(p, m.channels, packed);
    put32(out, 9);
    put8(out, 0);
    put16(out, static_cast<uint32_t>(p.rows));
    put16(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }

  for (const XmInstrument& ins : m.instruments) {
    put32(out, 263);
    put_text(out, ins.name, 22, '\0');
    put8(out, 0);
    put16(out, static_cast<uint32_t>(ins.samples.size()));
    put32(out, 40);
    for (int k = 0; k < 96; ++k) put8(out, ins.keymap[k]);
    put_envelope(out, ins.volume_env);
    put_envelope(out, ins.panning_env);
    put8(out, static_cast<uint32_t>(ins.volume_env.size()));
    put8(out, static_cast<uint32_t>(ins.panning_env.size()));
    put8(out, static_cast<uint32_t>(std::max(ins.volume_sustain, 0)));
    put8(out, static_cast<uint32_t>(std::max(ins.volume_loop_start, 0)));
    put8(out, static_cast<uint32_t>(std::max(ins.volume_loop_end, 0)));
    put8(out, static_cast<uint32_t>(std::max(ins.panning_sustain, 0)));
    put8(out, static_cast<uint32_t>(std::max(ins.panning_loop_start, 0)));
    put8(out, static_cast<uint32_t>(std::max(ins.panning_loop_end, 0)));
    put8(out, env_type(ins.volume_env, ins.volume_sustain, ins.volume_loop_start));
    put8(out, env_type(ins.panning_env, ins.panning_sustain, ins.panning_loop_start));
    for (int i = 0; i < 4; ++i) put8(out, 0);  // no automatic vibrato
    put16(out, ins.fadeout);
    for (int i = 0; i < 22; ++i) put8(out, 0);

    for (const XmSample& s : ins.samples) {
      const uint32_t width = s.bits == 16 ? 2 : 1;
      put32(out, static_cast<uint32_t>(s.data.size()) * width);
      put32(out, s.loop_start * width);
      put32(out, s.loop_length * width);
      put8(out, s.volume);
      put8(out, static_cast<uint8_t>(s.finetune));
      put8(out, static_cast<uint32_t>(s.loop_type) | (s.bits == 16 ? 0x10 : 0));
      put8(out, s.panning);
      put8(out, static_cast<uint8_t>(s.relative_note));
      put8(out, 0);
      put_text(out, s.name, 22, '\0');
    }
    for (const XmSample& s : ins.samples) {
      int32_t previous = 0;
      for (int16_t v : s.data) {
        if (s.bits == 16) {
          put16(out, static_cast<uint16_t>(v - previous));
          previous = v;
        } else {
          const int32_t byte = v;  // already in -128..127
          put8(out, static_cast<uint8_t>(byte - previous));
          previous = byte;
        }
      }
    }
  }
  return out;
}

bool xm_read(const std::vector<uint8_t>& file, XmReadback* out, std::string* error) {
  Reader r{file};
  *out = XmReadback{};
  if (file.size() < 0x150 || std::memcmp(file.data(), "Extended Module: ", 17) != 0) {
    *error = "not an XM module";
    return false;
  }
  const uint32_t header_size = r.u32(0x3C);
  out->song_length = static_cast<int>(r.u16(0x40));
  out->restart = static_cast<int>(r.u16(0x42));
  out->channels = static_cast<int>(r.u16(0x44));
  out->patterns = static_cast<int>(r.u16(0x46));
  out->instruments = static_cast<int>(r.u16(0x48));
  out->linear = (r.u16(0x4A) & 1) != 0;
  out->speed = static_cast<int>(r.u16(0x4C) & 0xFF);
  out->bpm = static_cast<int>(r.u16(0x4E) & 0xFF);
  for (int i = 0; i < 256; ++i) out->orders.push_back(static_cast<uint8_t>(r.u8(0x50 + i)));
  if (out->channels < 1 || out->channels > 32) {
    *error = "channel count out of range";
    return false;
  }
  size_t at = 0x3C + header_size;
  for (int p = 0; p < out->patterns; ++p) {
    const uint32_t length = r.u32(at);
    const int rows = static_cast<int>(r.u16(at + 5));
    const uint32_t packed = r.u16(at + 7);
    XmPattern pat;
    pat.rows = rows;
    pat.cells.assign(static_cast<size_t>(rows * out->channels), XmCell{});
    size_t q = at + length;
    const size_t end = q + packed;
    for (size_t c = 0; packed && c < pat.cells.size(); ++c) {
      XmCell& cell = pat.cells[c];
      const uint32_t b = r.u8(q++);
      if (b & 0x80) {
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
    if (q != end) {
      *error = "pattern " + std::to_string(p) + " does not unpack to its cells";
      return false;
    }
    out->pattern_data.push_back(std::move(pat));
    at = end;
  }
  for (int i = 0; i < out->instruments; ++i) {
    const uint32_t size = r.u32(at);
    const uint32_t samples = r.u16(at + 27);
    const uint32_t sample_header = samples ? r.u32(at + 29) : 0;
    size_t q = at + size;
    uint32_t data = 0;
    for (uint32_t s = 0; s < samples; ++s) {
      const uint32_t length = r.u32(q + s * sample_header);
      data += length;
      out->largest_sample = std::max(out->largest_sample, length);
    }
    out->sample_bytes += data;
    at = q + samples * sample_header + data;
  }
  if (!r.ok || at != file.size()) {
    *error = "module is truncated or has trailing bytes";
    return false;
  }
  return true;
}

bool xm_walk(const XmReadback& m, XmWalk* out, std::string* error) {
  *out = XmWalk{};
  const int channels = m.channels;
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
  std::vector<int> loop_row(static_cast<size_t>(channels), 0);
  std::vector<int> loop_count(static_cast<size_t>(channels), 0);
  double now = 0;  // seconds since the timer started
  auto tick_seconds = [&]() { return ((15625 / bpm) / 2) * 320e-6; };
  now += tick_seconds();  // the first tick comes one period after the start
  constexpr int ROW_LIMIT = 100000;
  for (int played = 0; played < ROW_LIMIT; ++played) {
    int next_order = order, next_row = row + 1;
    bool order_changed = false;
    int delay = 0;
    for (int c = 0; c < channels; ++c) {
      const XmCell& cell = pat->cells[static_cast<size_t>(row * channels + c)];
      const int p = cell.param, x = p >> 4, y = p & 15;
      switch (cell.effect) {
        case 0x07:
          out->syncs.push_back({order, row, now, cell.param});
          break;
        case 0x0F:
          if (p < 0x20) speed = p;
          else bpm = p;
          break;
        case 0x0B:
          next_order = p;
          next_row = 0;
          order_changed = true;
          break;
        case 0x0D:
          next_row = x * 10 + y;
          if (!order_changed) {
            next_order = order + 1 < m.song_length ? order + 1 : 0;
            order_changed = true;
          }
          break;
        case 0x0E:
          if (x == 6) {
            if (y == 0) {
              loop_row[static_cast<size_t>(c)] = row;
            } else {
              int& count = loop_count[static_cast<size_t>(c)];
              if (count == 0) count = y + 1;
              if (--count != 0) next_row = loop_row[static_cast<size_t>(c)];
            }
          } else if (x == 0xE && delay == 0) {
            delay = y;
          }
          break;
        default:
          break;
      }
    }
    const int row_ticks = speed == 0 ? 1 : speed;
    now += tick_seconds() * row_ticks * (delay + 1);
    ++out->rows_played;
    if (!order_changed && next_row >= pat->rows) {
      next_order = order + 1;
      next_row = 0;
      if (next_order >= m.song_length) {
        out->loop_seconds = now - tick_seconds();
        return true;
      }
    }
    order = next_order;
    row = next_row;
    pat = pattern_at(order);
    if (!pat || row >= pat->rows) {
      *error = "the song jumps to a row that does not exist";
      return false;
    }
  }
  *error = "the song does not loop within the row limit";
  return false;
}
