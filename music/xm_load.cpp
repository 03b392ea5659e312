// XM loader.
//
// Invariants the player relies on after a successful load:
//  - channel count 1..32, song length 1..256, restart position below it (or
//    0), instrument count 1..255; every order entry below the song length
//    either names a stored Pattern or holds its number (< 0x100);
//  - every pattern holds exactly rows * channels cells, every note is 0,
//    1..96 or XM_NOTE_KEY_OFF, every command a Cmd* code;
//  - every envelope position (end, sustain, loop) lies in 0..324 and, for an
//    envelope that is on, at or before its end position;
//  - every loaded sample's addresses lie inside the block it was given, the
//    loop end at most 3 bytes before the block's end (room for the loop copy).
// A module that breaks the format's limits or ends early fails with the file
// layer's read code; nothing is read past the file's end.
#include "music/xm_load.h"

#include <cstring>

#include "driver/files.h"
#include "driver/little_endian.h"
#include "extender/extender.h"
#include "music/gf1_registers.h"
#include "music/xm_channel.h"
#include "music/xm_file.h"
#include "music/xm_format.h"
#include "music/xm_player.h"

CardInitHook card_init_hook = nullptr;
CardUploadHook card_upload_hook = nullptr;
uint8_t xm_effect7_is_sync = 1;
uint8_t xm_card_placement = 1;

namespace {

using namespace xm_file;

constexpr uint32_t BANK_BYTES = GF1_BANK_BYTES;
constexpr uint32_t BANK_MASK = ~(GF1_BANK_BYTES - 1);

// Next free card address of each 256 KiB bank; kept for the whole run.
uint32_t bank_next[4] = {0x00000, 0x40000, 0x80000, 0xC0000};
// Next free byte address of the flat store (xm_card_placement 0); even.
uint32_t flat_next = 0;

bool fail_format() {
  last_error = ERR_FILE_READ;
  return false;
}

// Reads through the file layer with the position and size kept here, so a
// read past the end fails on host files too (DOS reads short without error)
// and seek offsets never overflow.
struct Reader {
  uint32_t handle;
  uint64_t size;
  uint64_t pos;
  bool placed;  // the file layer's cursor is at pos
};

void reader_seek(Reader& r, uint64_t pos) {
  if (pos != r.pos) r.placed = false;
  r.pos = pos;
}

bool reader_read(Reader& r, void* buffer, uint32_t count) {
  if (r.pos + count > r.size) return fail_format();
  if (!r.placed) {
    uint32_t at;
    if (!file_seek(r.handle, static_cast<int32_t>(r.pos), &at)) return false;
    r.placed = true;
  }
  if (count > 0 && !file_read(r.handle, buffer, count)) return false;
  r.pos += count;
  return true;
}

// Everything the load holds that is not yet owned by the module records.
struct Temporaries {
  uint8_t* pattern_header = nullptr;
  uint8_t* packed = nullptr;
  uint8_t* instrument = nullptr;  // one instrument header's fields
  uint8_t* sample_data = nullptr;
  Sample* samples[MAX_SAMPLES] = {};  // this instrument's samples no key uses
};

void free_temporaries(Temporaries& t) {
  mem_free(t.pattern_header);
  mem_free(t.packed);
  mem_free(t.instrument);
  mem_free(t.sample_data);
  for (Sample*& s : t.samples) {
    mem_free(s);
    s = nullptr;
  }
  t = Temporaries{};
}

// XM effect number -> command code (E and X are translated apart).
constexpr uint8_t MAIN_COMMANDS[36] = {
    CmdArpeggio,       CmdPortaUp,      CmdPortaDown,       CmdTonePorta,
    CmdVibrato,        CmdTonePortaVolSlide, CmdVibratoVolSlide, CmdSync,
    CmdSetPan,         CmdSampleOffset, CmdVolSlide,        CmdPositionJump,
    CmdSetVolume,      CmdPatternBreak, CmdNone /* E */,    CmdSetSpeed,
    CmdSetGlobalVolume, CmdGlobalVolSlide, CmdNone /* I */, CmdNone /* J */,
    CmdNone /* K */,   CmdSetEnvelopePosition, CmdNone /* M */, CmdNone /* N */,
    CmdNone /* O */,   CmdPanSlide,     CmdNone /* Q */,    CmdMultiRetrig,
    CmdNone /* S */,   CmdNone /* T */, CmdNone /* U */,    CmdNone /* V */,
    CmdNone /* W */,   CmdNone /* X */, CmdNone /* Y */,    CmdNone /* Z */,
};
constexpr uint8_t E_COMMANDS[16] = {
    CmdNone,         CmdFinePortaUp, CmdFinePortaDown, CmdNone,
    CmdVibratoControl, CmdNone,      CmdPatternLoop,   CmdTremoloControl,
    CmdSetPanCoarse, CmdRetrig,      CmdFineVolUp,     CmdFineVolDown,
    CmdNoteCut,      CmdNoteDelay,   CmdPatternDelay,  CmdNone,
};
constexpr uint8_t EFFECT_D = 0x0D, EFFECT_E = 0x0E, EFFECT_K = 0x14, EFFECT_X = 0x21;

void translate_cell(NoteCell& c, uint8_t note, uint8_t effect, uint8_t parameter) {
  if (effect == EFFECT_K || note > 96) note = XM_NOTE_KEY_OFF;
  if (effect == EFFECT_D) parameter = static_cast<uint8_t>((parameter >> 4) * 10 + (parameter & 15));
  uint8_t command;
  if (effect == EFFECT_X) {
    // X1y is the finer E1y: pitch up, X2y down.
    command = (parameter & 0x10) ? CmdExtraFinePortaPlus : CmdExtraFinePortaMinus;
    parameter &= 15;
  } else if (effect == 0 && parameter == 0) {
    command = CmdNone;
  } else if (effect == EFFECT_E) {
    command = E_COMMANDS[parameter >> 4];
    parameter &= 15;
  } else {
    command = effect < sizeof MAIN_COMMANDS ? MAIN_COMMANDS[effect] : uint8_t(CmdNone);
    if (command == CmdSync && !xm_effect7_is_sync) command = CmdTremolo;
  }
  if (command == CmdNone) parameter = 0;
  c.parameter = parameter;
  c.command = command;
  c.note = note;
}

// Packed cells -> exactly `count` NoteCells; anything else is a bad module.
bool unpack_cells(const uint8_t* data, uint32_t size, NoteCell* cells, uint32_t count) {
  uint32_t at = 0;
  uint32_t n = 0;
  while (at < size) {
    if (n == count) return false;
    uint8_t fields[CELL_FIELDS] = {};
    uint8_t b = data[at++];
    uint32_t present = PACKED_ALL_FIELDS;
    if (b & PACKED_MASK) {
      present = b;
    } else {
      fields[0] = b;  // a note: the other four fields follow
      present = PACKED_ALL_FIELDS & ~1u;
    }
    for (uint32_t f = 0; f < CELL_FIELDS; ++f) {
      if (!(present & (1u << f))) continue;
      if (at >= size) return false;
      fields[f] = data[at++];
    }
    NoteCell& c = cells[n++];
    c.instrument = fields[1];
    c.volume_column = fields[2];
    translate_cell(c, fields[0], fields[3], fields[4]);
  }
  return n == count;
}

bool load_patterns(Reader& r, ModuleHeader* m, Temporaries& t) {
  t.pattern_header = static_cast<uint8_t*>(mem_alloc_low(PATTERN_HEADER_BYTES));
  if (!t.pattern_header) return false;
  uint64_t start = uint64_t(MODULE_HEADER) + m->header_size;
  for (uint32_t p = 0; p < m->pattern_count; ++p) {
    reader_seek(r, start);
    if (!reader_read(r, t.pattern_header, PATTERN_HEADER_BYTES)) return false;
    uint32_t header_length = le32(t.pattern_header + PATTERN_HEADER_SIZE);
    uint32_t rows = le16(t.pattern_header + PATTERN_ROWS);
    uint32_t packed_size = le16(t.pattern_header + PATTERN_DATA_SIZE);
    if (rows < 1 || rows > 256) return fail_format();
    reader_seek(r, start + header_length);
    if (packed_size > 0) {
      t.packed = static_cast<uint8_t*>(mem_alloc_low(packed_size));
      if (!t.packed || !reader_read(r, t.packed, packed_size)) return false;
    }
    uint32_t cell_count = rows * m->channel_count;
    Pattern* pattern = static_cast<Pattern*>(mem_alloc_zeroed(8 + cell_count * 5));
    if (!pattern) return false;
    pattern->byte_size = cell_count * 5;
    pattern->rows = rows;
    bool named = false;
    for (uintptr_t& entry : m->order) {
      if (entry == p) {
        entry = reinterpret_cast<uintptr_t>(pattern);
        named = true;
      }
    }
    if (!named) {
      mem_free(pattern);
    } else if (packed_size > 0 &&
               !unpack_cells(t.packed, packed_size, pattern_cells(pattern), cell_count)) {
      return fail_format();
    }
    mem_free(t.packed);
    t.packed = nullptr;
    start += uint64_t(header_length) + packed_size;
  }
  reader_seek(r, start);
  mem_free(t.pattern_header);
  t.pattern_header = nullptr;
  return true;
}

// The card address of a padded sample of `size` bytes: the first bank with
// room for it whole.
bool place_in_bank(uint64_t size, uint32_t* at) {
  int bank = -1;
  for (int b = 0; b < 4; ++b) {
    uint64_t p = bank_next[b];
    // The padded sample must end before the bank's end. A bank whose pointer
    // has reached the next bank's start (a sample ending on its last byte but
    // one) is full: placing from there would overlap the next bank's samples.
    if ((p & BANK_MASK) == uint64_t(b) * BANK_BYTES && (((p + size) ^ p) & BANK_MASK) == 0) {
      bank = b;
      break;
    }
  }
  if (bank < 0) {
    last_error = ERR_CARD_MEMORY;
    return false;
  }
  *at = bank_next[bank];
  bank_next[bank] = static_cast<uint32_t>((*at + size + 1) & ~uint64_t(1));
  return true;
}

// Placement of one sample record (its 18 file bytes already decoded).
bool place_sample(Sample* s, uint32_t length, uint32_t loop_offset, uint32_t loop_length,
                  uint8_t type) {
  uint64_t size = uint64_t(length) + 4;
  s->size = static_cast<uint32_t>(size);
  if (length == 0) return true;
  uint32_t p;
  if (!xm_card_placement) {
    if (size > 0xFFFFFFF0u - flat_next) {
      last_error = ERR_CARD_MEMORY;
      return false;
    }
    p = flat_next;
    flat_next = static_cast<uint32_t>((p + size + 1) & ~uint64_t(1));
  } else if (!place_in_bank(size, &p)) {
    return false;
  }
  s->start = p;
  uint8_t loop = type & SAMPLE_LOOP_BITS;
  if (loop == 3) loop = SAMPLE_LOOP_FORWARD;  // undefined in the format: a forward loop
  // A loop that starts past the data or is empty is no loop; one that runs
  // past the data ends with it (keeps the loop copy inside the block).
  if (loop != 0 && (loop_offset >= length || loop_length == 0)) loop = 0;
  if (loop != 0 && loop_length > length - loop_offset) loop_length = length - loop_offset;
  if (loop == 0) {
    s->loop_start = p;
    s->loop_end = p + length - 1;
  } else {
    s->loop_start = p + loop_offset;
    s->loop_end = p + loop_offset + loop_length;
  }
  s->mode = loop == 0                     ? 0
            : loop == SAMPLE_LOOP_FORWARD ? VOICE_MODE_LOOP
                                          : VOICE_MODE_LOOP | VOICE_MODE_PINGPONG;
  if (type & SAMPLE_16BIT) s->mode |= VOICE_MODE_16BIT;
  return true;
}

// Reads a sample header into its record and converts it.
bool read_sample_header(Reader& r, Sample* s, uint32_t* length) {
  uint8_t raw[SAMPLE_FIELD_BYTES];
  if (!reader_read(r, s, SAMPLE_FIELD_BYTES)) return false;
  std::memcpy(raw, s, SAMPLE_FIELD_BYTES);
  *s = Sample{};
  *length = le32(raw + SAMPLE_LENGTH);
  uint8_t volume = raw[SAMPLE_VOLUME];
  s->volume = volume > 64 ? 64 : volume;
  s->finetune2 = int32_t(static_cast<int8_t>(raw[SAMPLE_FINETUNE])) * 2;
  s->panning = raw[SAMPLE_PANNING];
  s->relative_note = static_cast<int8_t>(raw[SAMPLE_RELATIVE_NOTE]);
  return place_sample(s, *length, le32(raw + SAMPLE_LOOP_START), le32(raw + SAMPLE_LOOP_LENGTH),
                      raw[SAMPLE_TYPE]);
}

bool upload_sample(Reader& r, Sample* s, uint32_t length, Temporaries& t) {
  uint32_t size = length + 4;
  // The card's data goes through conventional memory (its DMA buffer); the
  // host's store takes samples of any size.
  t.sample_data = static_cast<uint8_t*>(xm_card_placement ? mem_alloc_low(size) : mem_alloc(size));
  if (!t.sample_data) return false;
  uint8_t* d = t.sample_data;
  if (!reader_read(r, d, length)) return false;
  // Zero deltas in the padding: it repeats the last value, the same every run.
  std::memset(d + length, 0, 4);
  if (s->mode & VOICE_MODE_16BIT) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      sum = static_cast<uint16_t>(sum + le16(d + i));
      d[i] = static_cast<uint8_t>(sum);
      d[i + 1] = static_cast<uint8_t>(sum >> 8);
    }
  } else {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) d[i] = sum = static_cast<uint8_t>(sum + d[i]);
  }
  // The loop's first four bytes behind its end, so the card's interpolation
  // across the loop point reads the right neighbours. A sample without a loop
  // keeps its padding: its last value held, not its first bytes laid over it.
  if (s->mode & VOICE_MODE_LOOP)
    std::memmove(d + (s->loop_end - s->start), d + (s->loop_start - s->start), 4);
  if (!card_upload_hook || !card_upload_hook(s->start, d, size)) {
    last_error = ERR_CARD_MEMORY;
    return false;
  }
  if ((s->mode & VOICE_MODE_16BIT) && xm_card_placement) {
    s->start = gf1_16bit_form(s->start);
    s->loop_start = gf1_16bit_form(s->loop_start);
    s->loop_end = gf1_16bit_form(s->loop_end);
  } else if (s->mode & VOICE_MODE_16BIT) {
    s->start >>= 1;
    s->loop_start >>= 1;
    s->loop_end >>= 1;
  }
  mem_free(t.sample_data);
  t.sample_data = nullptr;
  return true;
}

// One envelope from the instrument's raw bytes: points at `points`, count,
// sustain/loop point numbers and type. Fails for an envelope that is on but
// outside the format's limits.
bool render_envelope(const uint8_t* points, uint8_t count, const uint8_t* marks, uint8_t type,
                     uint8_t* table, EnvelopePositions& pos) {
  uint32_t n = count;
  bool on = (type & ENV_ON) != 0;
  uint32_t x[ENVELOPE_POINTS];
  int32_t y[ENVELOPE_POINTS];
  for (uint32_t i = 0; i < ENVELOPE_POINTS; ++i) {
    x[i] = le16(points + ENVELOPE_POINT_BYTES * i);
    uint8_t value = points[ENVELOPE_POINT_BYTES * i + 2];
    y[i] = value > 64 ? 64 : value;
  }
  if (on) {
    // One point is a level held from the first tick, as the tracker plays it.
    if (n < 1 || n > ENVELOPE_POINTS || x[0] != 0) return false;
    for (uint32_t i = 1; i < n; ++i) {
      if (x[i] <= x[i - 1]) return false;
    }
    if (x[n - 1] >= XM_ENVELOPE_TICKS) return false;
    uint32_t at = 0;
    int32_t value = y[0] * 256 + 128;
    for (uint32_t i = 0; i + 1 < n; ++i) {
      int32_t dx = static_cast<int32_t>(x[i + 1] - x[i]);
      value = y[i] * 256 + 128;
      int32_t step = ((y[i + 1] - y[i]) * 256) / dx;
      for (int32_t k = 0; k < dx; ++k) {
        table[at++] = static_cast<uint8_t>(value >> 8);
        value += step;
      }
    }
    table[at] = static_cast<uint8_t>(value >> 8);
    pos.end = static_cast<uint16_t>(at);
  }
  // Point numbers past the envelope name its last point.
  uint32_t last = on ? n - 1 : ENVELOPE_POINTS - 1;
  uint16_t* marked[3] = {&pos.sustain, &pos.loop_start, &pos.loop_end};
  for (int i = 0; i < 3; ++i) {
    uint32_t point = marks[i] > last ? last : marks[i];
    uint32_t at = x[point] < XM_ENVELOPE_TICKS ? x[point] : XM_ENVELOPE_TICKS - 1;
    *marked[i] = static_cast<uint16_t>(at);
  }
  return true;
}

// The instrument's fields land in t.instrument at their offsets; those after
// the sample count are read only when there are samples.
bool load_instrument(Reader& r, Instrument& ins, Temporaries& t) {
  uint64_t start = r.pos;
  uint8_t* const h = t.instrument;
  if (!reader_read(r, h, INSTRUMENT_HEAD_BYTES)) return false;
  uint32_t header_size = le32(h + INSTRUMENT_SIZE);
  uint32_t sample_count = le16(h + INSTRUMENT_SAMPLES);
  if (sample_count > MAX_SAMPLES) return fail_format();
  if (sample_count == 0) {
    reader_seek(r, start + header_size);
    return true;
  }
  if (!reader_read(r, h + INSTRUMENT_HEAD_BYTES, INSTRUMENT_FIELD_BYTES - INSTRUMENT_HEAD_BYTES))
    return false;
  uint32_t sample_header_size = le32(h + SAMPLE_HEADER_SIZE);
  const uint8_t* key_samples = h + KEY_SAMPLES;
  reader_seek(r, start + header_size);

  uint32_t lengths[MAX_SAMPLES];
  bool used[MAX_SAMPLES];
  Sample* made[MAX_SAMPLES];
  for (uint32_t s = 0; s < sample_count; ++s) {
    Sample* sample = static_cast<Sample*>(mem_alloc(sizeof(Sample)));
    if (!sample) return false;
    *sample = Sample{};
    made[s] = sample;
    used[s] = false;
    for (uint32_t k = 0; k < XM_KEYS; ++k) {
      if (key_samples[k] == s) {
        ins.key_map[k] = sample;
        used[s] = true;
      }
    }
    if (!used[s]) t.samples[s] = sample;  // owned here until its data is skipped
    uint64_t header_start = r.pos;
    if (!read_sample_header(r, sample, &lengths[s])) return false;
    reader_seek(r, header_start + sample_header_size);
  }
  for (uint32_t s = 0; s < sample_count; ++s) {
    uint64_t data_end = r.pos + lengths[s];
    if (!used[s]) {
      mem_free(t.samples[s]);
      t.samples[s] = nullptr;
    } else if (lengths[s] > 0) {
      if (!upload_sample(r, made[s], lengths[s], t)) return false;
    }
    reader_seek(r, data_end);
  }

  ins.fadeout_step = 2u * le16(h + FADEOUT);
  // Values past the tracker's own limits are taken at the limit.
  ins.vibrato_type = h[VIBRATO_TYPE] > 3 ? 0 : h[VIBRATO_TYPE];
  ins.vibrato_sweep = h[VIBRATO_SWEEP];
  ins.vibrato_depth = h[VIBRATO_DEPTH] > 15 ? 15 : h[VIBRATO_DEPTH];
  ins.vibrato_rate = h[VIBRATO_RATE] > 63 ? 63 : h[VIBRATO_RATE];
  ins.volume_flags = h[VOLUME_TYPE];
  ins.pan_flags = h[PAN_TYPE];
  ins.volume_envelope[0] = 64;
  ins.pan_envelope[0] = 32;
  if (!render_envelope(h + VOLUME_POINTS, h[VOLUME_POINT_COUNT], h + VOLUME_MARKS, ins.volume_flags,
                       ins.volume_envelope, ins.volume) ||
      !render_envelope(h + PAN_POINTS, h[PAN_POINT_COUNT], h + PAN_MARKS, ins.pan_flags,
                       ins.pan_envelope, ins.pan)) {
    return fail_format();
  }
  return true;
}

bool load_instruments(Reader& r, PlayerState& ps, Temporaries& t) {
  uint32_t count = ps.module->instrument_count;
  ps.instruments = static_cast<Instrument*>(mem_alloc_zeroed(count * uint32_t(sizeof(Instrument))));
  if (!ps.instruments) return false;
  t.instrument = static_cast<uint8_t*>(mem_alloc_low(INSTRUMENT_FIELD_BYTES));
  if (!t.instrument) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!load_instrument(r, ps.instruments[i], t)) return false;
  }
  mem_free(t.instrument);
  t.instrument = nullptr;
  return true;
}

bool load(Reader& r, Temporaries& t) {
  PlayerState& ps = xm_player_state();
  reader_seek(r, MODULE_HEADER);
  auto* m = static_cast<ModuleHeader*>(mem_alloc(sizeof(ModuleHeader)));
  if (!m) return false;
  std::memset(m, 0, sizeof *m);
  ps.module = m;
  // The module header's file bytes land in the order table's storage; the
  // fields are decoded from its front, then the 256 order bytes are widened
  // in place.
  uint8_t* raw = reinterpret_cast<uint8_t*>(m->order);
  static_assert(sizeof m->order >= MODULE_HEADER_BYTES);
  if (!reader_read(r, raw, MODULE_HEADER_BYTES)) return false;
  m->header_size = le32(raw + HEADER_SIZE);
  m->song_length = le16(raw + SONG_LENGTH);
  m->restart_position = le16(raw + RESTART);
  m->channel_count = le16(raw + CHANNELS);
  m->pattern_count = le16(raw + PATTERNS);
  m->instrument_count = le16(raw + INSTRUMENTS);
  m->linear = le16(raw + FLAGS) & FLAG_LINEAR;
  m->default_speed = le16(raw + SPEED);
  m->default_bpm = le16(raw + BPM);
  std::memmove(raw, raw + ORDER, 256);
  for (uint32_t i = 256; i-- > 0;) {
    uintptr_t number = raw[i];  // byte i lies in an entry at or after i, not written yet
    m->order[i] = number;
  }
  if (m->channel_count < 1 || m->channel_count > XM_MAX_CHANNELS || m->song_length < 1 ||
      m->song_length > 256 || m->pattern_count > 256 || m->instrument_count < 1 ||
      m->instrument_count > 255) {
    return fail_format();
  }

  if (card_init_hook) card_init_hook(m->channel_count);

  ps.channel_count = m->channel_count;
  ps.channels_end = xm_channels() + ps.channel_count;
  ps.speed = static_cast<uint8_t>(m->default_speed);
  ps.tick = static_cast<uint8_t>(ps.speed - 1);
  uint8_t bpm = static_cast<uint8_t>(m->default_bpm);
  ps.bpm = bpm < 32 ? 32 : bpm;  // the format's slowest tempo; the timer needs one
  ps.bpm_changed = 0;
  ps.order_index = 0;
  ps.row_size = static_cast<int32_t>(ps.channel_count * 5);
  ps.row_offset = -ps.row_size;
  ps.order_changed = 0;
  ps.pattern_delay = 0;
  ps.global_volume = 64;
  ps.output_global_volume = 64;
  ps.mem_global_slide = 0;
  ps.linear = static_cast<uint8_t>(m->linear);
  // Notes start no lower than C-0; slides go on below it.
  ps.pitch_min = m->linear ? XM_PITCH_SLIDE_MIN : XM_PERIOD_MIN;
  ps.pitch_max = m->linear ? XM_PITCH_MAX : XM_PERIOD_SLIDE_MAX;
  ps.amiga_constant = XM_AMIGA_CONSTANT;
  music_sync = 0;
  music_sync_log_reset();

  if (!load_patterns(r, m, t)) return false;
  if (!load_instruments(r, ps, t)) return false;
  Channel* channels = xm_channels();
  for (uint32_t c = 0; c < XM_MAX_CHANNELS; ++c) {
    channels[c].instrument = &ps.instruments[0];
    channels[c].loop_back_offset = -ps.row_size;  // a loop's start is row 0 until a mark
  }
  ps.pattern = xm_order_pattern(m, 0);
  ps.row = pattern_cells(ps.pattern);
  return true;
}

}  // namespace

bool xm_load(const char* record_name) {
  xm_release();
  xm_player_reset();
  Reader r{};
  if (!file_open(record_name, FILE_MODE_READ, &r.handle)) return false;
  uint32_t size = 0;
  if (!file_size(r.handle, &size)) {
    file_close(r.handle);
    return false;
  }
  r.size = size;
  r.pos = 0;
  r.placed = true;
  Temporaries t;
  bool ok = load(r, t);
  free_temporaries(t);
  if (ok) last_error = ERR_NONE;
  uint8_t reason = last_error;
  file_close(r.handle);
  last_error = reason;
  return ok;
}

void xm_release() {
  PlayerState& ps = xm_player_state();
  ModuleHeader* m = ps.module;
  if (!m) return;
  ps.pattern = nullptr;  // no tick runs on a module being freed
  if (Instrument* instruments = ps.instruments) {
    ps.instruments = nullptr;
    for (uint32_t i = 0; i < m->instrument_count; ++i) {
      Sample** keys = instruments[i].key_map;
      for (uint32_t k = 0; k < XM_KEYS; ++k) {
        Sample* s = keys[k];
        if (!s) continue;
        for (uint32_t later = k; later < XM_KEYS; ++later) {
          if (keys[later] == s) keys[later] = nullptr;
        }
        mem_free(s);
      }
    }
    mem_free(instruments);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uintptr_t entry = m->order[i];
    if (entry < 0x100) continue;  // still a pattern number: not a reference
    for (uint32_t later = i; later < 256; ++later) {
      if (m->order[later] == entry) m->order[later] = 0;
    }
    mem_free(reinterpret_cast<Pattern*>(entry));
  }
  ps.module = nullptr;
  mem_free(m);
  xm_player_reset();
}

void xm_card_placement_reset() {
  for (uint32_t b = 0; b < 4; ++b) bank_next[b] = b * BANK_BYTES;
  flat_next = 0;
}
