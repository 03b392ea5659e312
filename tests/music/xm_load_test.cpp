// Loader: header and order table, pattern unpacking and command translation,
// instruments and envelopes, card placement and upload, malformed modules.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "tests/music/xm_fixture.h"

namespace {

// Resolves the pattern that order entry `order` names in the loaded module and returns its cells,
// which are stored row by row with one NoteCell per channel; CommandTranslation relies on this
// layout when it indexes `row * 2 + channel`.
const NoteCell* cells_of_order(uint32_t order) {
  return pattern_cells(xm_order_pattern(xm_player_state().module, order));
}

// Six channels, eight rows and speed 5 let each primed value be traced: row_size 30 is 6 channels
// × 5 bytes per stored cell, row_offset −30 is one row before offset 0, and tick 4 is speed − 1.
TEST_F(XmTest, HeaderFieldsAndPrimedPlayer) {
  XmModule m = one_pattern_module(6, 8, 5);
  m.bpm = 140;
  m.song_length = 3;
  m.restart = 1;
  ASSERT_TRUE(load(m));
  EXPECT_EQ(last_error, 0);
  const ModuleHeader* h = ps().module;
  EXPECT_EQ(h->header_size, 276u);
  EXPECT_EQ(h->song_length, 3);
  EXPECT_EQ(h->restart_position, 1);
  EXPECT_EQ(h->channel_count, 6);
  EXPECT_EQ(h->linear, 1);
  // The card's init hook is called exactly once per load, with the module's channel count.
  ASSERT_EQ(card_model().inits.size(), 1u);
  EXPECT_EQ(card_model().inits[0], 6u);
  EXPECT_EQ(ps().speed, 5);
  EXPECT_EQ(ps().tick, 4);
  EXPECT_EQ(ps().bpm, 140);
  EXPECT_EQ(ps().row_size, 30);
  EXPECT_EQ(ps().row_offset, -30);
  EXPECT_EQ(ps().global_volume, 64);
  EXPECT_EQ(ps().pitch_max, 0x76FE);
  EXPECT_EQ(ps().amiga_constant, 0x6D3D3280u);
  // Every channel slot, not only the six the module uses, starts on the first instrument (the
  // `instruments` base pointer).
  for (uint32_t c = 0; c < XM_MAX_CHANNELS; ++c) EXPECT_EQ(channel(c).instrument, ps().instruments);
}

TEST_F(XmTest, OrderEntriesShareOnePatternAndUnnamedPatternsAreNotKept) {
  // Patterns 0, 1 and 2 have 4, `unnamed_rows` and 7 rows. The order table is filled with 2, then
  // entries 1 and 250 are set to 0, so no entry ever names pattern 1.
  auto build = [](uint16_t unnamed_rows) {
    XmModule m = one_pattern_module(2, 4);
    m.patterns.resize(3);
    m.patterns[1].rows = unnamed_rows;
    m.patterns[2].rows = 7;
    m.song_length = 2;
    std::memset(m.order, 2, sizeof m.order);
    m.order[0] = 2;
    m.order[1] = 0;
    m.order[250] = 0;  // past the song length: still counts
    return m;
  };
  ASSERT_TRUE(load(build(1)));
  uint32_t used_small = heap_used_bytes(HEAP_HIGH);
  const ModuleHeader* h = ps().module;
  // Entries that name the same pattern hold the same stored value after loading, so they resolve
  // to one shared copy.
  EXPECT_EQ(h->order[0], h->order[100]);
  EXPECT_EQ(h->order[1], h->order[250]);
  EXPECT_EQ(xm_order_pattern(h, 0)->rows, 7u);
  EXPECT_EQ(xm_order_pattern(h, 1)->rows, 4u);
  // byte_size is rows × channels × 5 bytes: 4 × 2 × 5 = 40.
  EXPECT_EQ(xm_order_pattern(h, 1)->byte_size, 4u * 2 * 5);
  // Checks all 256 entries, including those past song_length, so none can resolve to the one-row
  // pattern 1.
  for (uint32_t i = 0; i < 256; ++i) EXPECT_NE(xm_order_pattern(h, i)->rows, 1u) << i;
  // Released before the second load so the heap figure compares two lone modules.
  xm_release();
  // A bigger pattern that no entry names costs nothing after loading.
  ASSERT_TRUE(load(build(200)));
  // Pattern 1 grows from 1 to 200 rows, yet the high heap use is unchanged. This shows that a
  // pattern no entry names is not kept after loading.
  EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used_small);
}

// Only pattern 0 exists, so entry 1's value of 9 names nothing; the loader keeps the 9 unchanged.
TEST_F(XmTest, EntryNamingNoPatternStaysANumber) {
  XmModule m = one_pattern_module(2, 4);
  m.song_length = 2;
  m.order[1] = 9;  // there are only patterns 0
  ASSERT_TRUE(load(m));
  EXPECT_EQ(ps().module->order[1], 9u);
  // Such an entry resolves to an empty pattern of 64 rows: 64 × 2 channels × 5 bytes.
  EXPECT_EQ(xm_order_pattern(ps().module, 1)->rows, 64u);
  EXPECT_EQ(xm_order_pattern(ps().module, 1)->byte_size, 64u * 2 * 5);
}

// A pattern with no cells is written with a packed size of zero; the loader must expand it to the
// header's row count of zeroed cells.
TEST_F(XmTest, PackedSizeZeroIsEmptyRows) {
  XmModule m = one_pattern_module(3, 5);
  ASSERT_TRUE(m.patterns[0].cells.empty());
  ASSERT_TRUE(load(m));
  const Pattern* p = xm_order_pattern(ps().module, 0);
  EXPECT_EQ(p->rows, 5u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pattern_cells(p));
  for (uint32_t i = 0; i < p->byte_size; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// One case of the table below: the cell's note, effect and parameter as written in the file, and
// the note, command and parameter the loader must store.
struct Translation {
  uint8_t note, effect, parameter;
  uint8_t want_note, want_command, want_parameter;
};

// Every XM effect and the translations with a twist (K, notes above 96, D as
// decimal, X and E by their sub-number).
const Translation TRANSLATIONS[] = {
    {0, 0x00, 0x00, 0, CmdNone, 0},
    {0, 0x00, 0x47, 0, CmdArpeggio, 0x47},
    {0, 0x01, 0x12, 0, CmdPortaUp, 0x12},
    {0, 0x02, 0x12, 0, CmdPortaDown, 0x12},
    {0, 0x03, 0x08, 0, CmdTonePorta, 0x08},
    {0, 0x04, 0x4F, 0, CmdVibrato, 0x4F},
    {0, 0x05, 0x21, 0, CmdTonePortaVolSlide, 0x21},
    {0, 0x06, 0x21, 0, CmdVibratoVolSlide, 0x21},
    {0, 0x07, 0x05, 0, CmdSync, 0x05},
    {0, 0x08, 0x80, 0, CmdSetPan, 0x80},
    {0, 0x09, 0x10, 0, CmdSampleOffset, 0x10},
    {0, 0x0A, 0x0F, 0, CmdVolSlide, 0x0F},
    {0, 0x0B, 0x03, 0, CmdPositionJump, 0x03},
    {0, 0x0C, 0x40, 0, CmdSetVolume, 0x40},
    {0, 0x0D, 0x1F, 0, CmdPatternBreak, 25},
    {0, 0x0D, 0x00, 0, CmdPatternBreak, 0},
    {0, 0x0E, 0x12, 0, CmdFinePortaUp, 2},
    {0, 0x0E, 0x22, 0, CmdFinePortaDown, 2},
    {0, 0x0E, 0x41, 0, CmdVibratoControl, 1},
    {0, 0x0E, 0x62, 0, CmdPatternLoop, 2},
    {0, 0x0E, 0x84, 0, CmdSetPanCoarse, 4},
    {0, 0x0E, 0x93, 0, CmdRetrig, 3},
    {0, 0x0E, 0xA1, 0, CmdFineVolUp, 1},
    {0, 0x0E, 0xB1, 0, CmdFineVolDown, 1},
    {0, 0x0E, 0xC3, 0, CmdNoteCut, 3},
    {0, 0x0E, 0xD2, 0, CmdNoteDelay, 2},
    {0, 0x0E, 0xE2, 0, CmdPatternDelay, 2},
    {0, 0x0E, 0x05, 0, CmdNone, 0},
    {0, 0x0E, 0x35, 0, CmdNone, 0},
    {0, 0x0E, 0x55, 0, CmdNone, 0},
    {0, 0x0E, 0x75, 0, CmdTremoloControl, 0x05},
    {0, 0x0E, 0xF5, 0, CmdNone, 0},
    {0, 0x0F, 0x1F, 0, CmdSetSpeed, 0x1F},
    {0, 0x0F, 0x7D, 0, CmdSetSpeed, 0x7D},
    {0, 0x10, 0x50, 0, CmdSetGlobalVolume, 0x50},
    {0, 0x11, 0x0F, 0, CmdGlobalVolSlide, 0x0F},
    {0, 0x12, 0x11, 0, CmdNone, 0},  // I
    {0, 0x13, 0x11, 0, CmdNone, 0},  // J
    {0, 0x15, 0x20, 0, CmdSetEnvelopePosition, 0x20},
    {0, 0x16, 0x11, 0, CmdNone, 0},  // M
    {0, 0x19, 0x1F, 0, CmdPanSlide, 0x1F},
    {0, 0x1A, 0x11, 0, CmdNone, 0},  // Q
    {0, 0x1B, 0x12, 0, CmdMultiRetrig, 0x12},
    {0, 0x1C, 0x11, 0, CmdNone, 0},  // S
    {0, 0x1F, 0x11, 0, CmdNone, 0},  // V
    {0, 0x20, 0x11, 0, CmdNone, 0},  // W
    {0, 0x23, 0x11, 0, CmdNone, 0},  // Z
    {0, 0x40, 0x11, 0, CmdNone, 0},
    // X1y raises the pitch like E1y, X2y lowers it, in every module.
    {0, 0x21, 0x12, 0, CmdExtraFinePortaPlus, 2},
    {0, 0x21, 0x23, 0, CmdExtraFinePortaMinus, 3},
    // K: key off on the row's first tick, no command left.
    {49, 0x14, 0x00, XM_NOTE_KEY_OFF, CmdNone, 0},
    {0, 0x14, 0x33, XM_NOTE_KEY_OFF, CmdNone, 0},
    {97, 0x00, 0x00, XM_NOTE_KEY_OFF, CmdNone, 0},
    {120, 0x0C, 0x20, XM_NOTE_KEY_OFF, CmdSetVolume, 0x20},
    {96, 0x00, 0x00, 96, CmdNone, 0},
    {1, 0x00, 0x00, 1, CmdNone, 0},
};

TEST_F(XmTest, CommandTranslation) {
  // The whole table is checked twice, once with the linear-frequency flag (1) and once with the
  // Amiga flag (0). This shows the translations do not depend on that flag.
  for (uint16_t flags : {uint16_t(1), uint16_t(0)}) {
    SCOPED_TRACE(flags ? "linear" : "Amiga");
    XmModule m = one_pattern_module(2, uint16_t(std::size(TRANSLATIONS)));
    m.flags = flags;
    for (size_t i = 0; i < std::size(TRANSLATIONS); ++i) {
      const Translation& t = TRANSLATIONS[i];
      // Each case goes on its own row in channel 1, with instrument 1 and volume column 0x30, in
      // the order {note, instrument, volume column, effect, parameter}.
      m.cell(0, uint32_t(i), 1) = {t.note, 1, 0x30, t.effect, t.parameter};
    }
    ASSERT_TRUE(load(m));
    EXPECT_EQ(ps().module->linear, flags);
    const NoteCell* cells = cells_of_order(0);
    for (size_t i = 0; i < std::size(TRANSLATIONS); ++i) {
      const Translation& t = TRANSLATIONS[i];
      // With two channels per row, row i's channel 1 is cell i × 2 + 1 and channel 0 is cell i ×
      // 2.
      const NoteCell& c = cells[i * 2 + 1];
      SCOPED_TRACE(testing::Message() << "row " << i << " effect " << int(t.effect) << " param "
                                      << int(t.parameter));
      EXPECT_EQ(c.note, t.want_note);
      EXPECT_EQ(c.command, t.want_command);
      EXPECT_EQ(c.parameter, t.want_parameter);
      EXPECT_EQ(c.instrument, 1);
      EXPECT_EQ(c.volume_column, 0x30);
      const NoteCell& empty = cells[i * 2];
      // Channel 0 was never written, so any non-zero field here would mean a translation spilled
      // into the neighbouring cell.
      EXPECT_EQ(empty.note | empty.command | empty.parameter | empty.instrument, 0);
    }
    // Released inside the loop so the second pass loads into a fresh player; TearDown releases the
    // last one.
    xm_release();
  }
}

TEST_F(XmTest, InstrumentWithoutSamplesAndKeyMap) {
  XmModule m = one_pattern_module();
  // A default XmInstrument has no samples, so every key must map to nullptr.
  XmInstrument none;  // 0 samples
  XmInstrument two;
  two.samples = {simple_instrument(16).samples[0], simple_instrument(8).samples[0]};
  // Keys 0–47 name sample 0 and keys 48–89 name sample 1. Keys 90–95 name sample 5, which does not
  // exist, and must map to nullptr rather than to a stray pointer.
  for (int k = 0; k < 96; ++k) two.key_map[k] = k < 48 ? 0 : k < 90 ? 1 : 5;  // 5: no such sample
  m.instruments = {none, two};
  ASSERT_TRUE(load(m));
  const Instrument& a = ps().instruments[0];
  for (const Sample* s : a.key_map) EXPECT_EQ(s, nullptr);
  const Instrument& b = ps().instruments[1];
  for (int k = 0; k < 96; ++k) {
    // Keys sharing a sample index must share one Sample pointer, so keys 0 and 48 stand for the
    // whole of their ranges.
    const Sample* want = k < 48 ? b.key_map[0] : k < 90 ? b.key_map[48] : nullptr;
    EXPECT_EQ(b.key_map[k], want) << k;
  }
  EXPECT_NE(b.key_map[0], b.key_map[48]);
  EXPECT_EQ(b.key_map[0]->size, 20u);
  EXPECT_EQ(b.key_map[48]->size, 12u);
}

TEST_F(XmTest, EnvelopesAreRenderedPerTick) {
  XmModule m = one_pattern_module();
  XmInstrument& ins = m.instruments[0];
  // Volume falls from 64 to 0 over 4 ticks, 16 per tick, giving the table 64, 48, 32, 16, 0.
  ins.volume.points = {{0, 64}, {4, 0}};
  ins.volume.type = ENV_ON;
  // The pan points give three 10-tick segments: 32→64, 64→0 and 0→32. Sustain point 1 and loop
  // points 1..2 become ticks 10 and 10..20.
  ins.panning.points = {{0, 32}, {10, 64}, {20, 0}, {30, 32}};
  ins.panning.type = ENV_ON | ENV_SUSTAIN | ENV_LOOP;
  ins.panning.sustain = 1;
  ins.panning.loop_start = 1;
  ins.panning.loop_end = 2;
  ins.fadeout = 0x100;
  XmInstrument off = simple_instrument();
  // With type left at 0 the envelope is off. Its table holds 64 then 0, and pan holds 32, instead
  // of the 10→20 ramp. Sustain point 1 still converts to x 50.
  off.volume.points = {{0, 10}, {50, 20}};  // off: not rendered, positions still kept
  off.volume.sustain = 1;
  m.instruments.push_back(off);
  ASSERT_TRUE(load(m));
  const Instrument& a = ps().instruments[0];
  const uint8_t want[] = {64, 48, 32, 16, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.volume_envelope[i], want[i]) << i;
  EXPECT_EQ(a.volume.end, 4);
  // A file fadeout of 0x100 is stored as a step of 512, twice its value.
  EXPECT_EQ(a.fadeout_step, 512u);
  EXPECT_EQ(a.pan_flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
  EXPECT_EQ(a.pan.end, 30);
  EXPECT_EQ(a.pan.sustain, 10);
  EXPECT_EQ(a.pan.loop_start, 10);
  EXPECT_EQ(a.pan.loop_end, 20);
  // 8.8 steps truncated toward zero: 32 + 3.2 per tick up, -6.4 per tick down.
  EXPECT_EQ(a.pan_envelope[0], 32);
  // Tick 5 is halfway up the first segment: 32 + 5 × 3.2 = 48. Tick 15 is halfway down the second:
  // 64 − 5 × 6.4 = 32.
  EXPECT_EQ(a.pan_envelope[5], 48);
  EXPECT_EQ(a.pan_envelope[10], 64);
  EXPECT_EQ(a.pan_envelope[15], 32);
  EXPECT_EQ(a.pan_envelope[20], 0);
  EXPECT_EQ(a.pan_envelope[30], 32);
  const Instrument& b = ps().instruments[1];
  EXPECT_EQ(b.volume_flags, 0);
  EXPECT_EQ(b.volume_envelope[0], 64);
  EXPECT_EQ(b.pan_envelope[0], 32);
  EXPECT_EQ(b.volume_envelope[1], 0);
  EXPECT_EQ(b.volume.sustain, 50);
}

// An envelope switched on with a single point is that point's level held
// from the first tick (the tracker plays it so), in both envelopes; sustain
// and loop marks name the point.
TEST_F(XmTest, OnePointEnvelopeIsAHeldLevel) {
  XmModule m = one_pattern_module();
  XmInstrument& ins = m.instruments[0];
  // Sustain index 3 points past the single point, so it must fall back to point 0, at x 0.
  ins.volume.points = {{0, 40}};
  ins.volume.type = ENV_ON | ENV_SUSTAIN;
  ins.volume.sustain = 3;
  ins.panning.points = {{0, 12}};
  ins.panning.type = ENV_ON;
  ASSERT_TRUE(load(m));
  const Instrument& a = ps().instruments[0];
  EXPECT_EQ(a.volume_envelope[0], 40);
  EXPECT_EQ(a.volume.end, 0);
  EXPECT_EQ(a.volume.sustain, 0);
  EXPECT_EQ(a.pan_envelope[0], 12);
  EXPECT_EQ(a.pan.end, 0);
}

// A sample of 8-bit values 0..n-1 (so the bytes on the card are easy to read).
XmSample ramp_sample(uint32_t length, bool sixteen = false) {
  // Eight-bit values run from −100 to 99 and repeat every 200 samples. Sixteen-bit values start at
  // −30000 and rise by 300 per sample.
  XmSample s;
  s.sixteen_bit = sixteen;
  for (uint32_t i = 0; i < length; ++i) {
    s.values.push_back(sixteen ? int32_t(i * 300) - 30000 : int32_t(i % 200) - 100);
  }
  return s;
}

XmInstrument instrument_of(std::vector<XmSample> samples) {
  XmInstrument ins;
  ins.samples = std::move(samples);
  // Key k maps to sample k % count. With four samples, keys 0, 1, 2 and 3 name samples 0, 1, 2 and
  // 3, which the tests use to reach each sample.
  for (int k = 0; k < 96; ++k) ins.key_map[k] = uint8_t(k % ins.samples.size());
  return ins;
}

TEST_F(XmTest, CardPlacementAndUploadedBytes) {
  XmModule m = one_pattern_module();
  XmSample a = ramp_sample(10000);
  XmSample b = ramp_sample(100);
  // Sample b has a forward loop from byte 4, 8 bytes long. Sample c has a ping-pong loop from byte
  // 20, 40 bytes long, with offsets in bytes even though c is 16-bit. The test shows this by
  // adding them to the byte address before halving.
  b.loop_type = 1;
  b.loop_start = 4;
  b.loop_length = 8;
  XmSample c = ramp_sample(50, true);
  c.loop_type = 2;
  c.loop_start = 20;
  c.loop_length = 40;
  XmSample d = ramp_sample(30, true);
  m.instruments = {instrument_of({a, b, c, d})};
  ASSERT_TRUE(load(m));
  const Instrument& ins = ps().instruments[0];
  const Sample* sa = ins.key_map[0];
  const Sample* sb = ins.key_map[1];
  const Sample* sc = ins.key_map[2];
  // 10,000 bytes at 0; the next free address is 10,004.
  EXPECT_EQ(sa->start, 0u);
  // An 8-bit sample's size is its length plus 4 padding bytes. Without a loop, loop_end is the
  // last data byte, 9999.
  EXPECT_EQ(sa->size, 10004u);
  EXPECT_EQ(sa->loop_start, 0u);
  EXPECT_EQ(sa->loop_end, 9999u);
  EXPECT_EQ(sa->mode, 0);
  EXPECT_EQ(sb->start, 10004u);
  // Loop points are card addresses: start 10004 + 4 = 10008 and 10004 + 12 = 10016.
  EXPECT_EQ(sb->loop_start, 10008u);
  EXPECT_EQ(sb->loop_end, 10016u);
  EXPECT_EQ(sb->mode, VOICE_MODE_LOOP);
  // (10,004 + 104 + 1) rounded down to even = 10,108; the 16-bit form halves it.
  EXPECT_EQ(sc->start, 10108u / 2);
  EXPECT_EQ(sc->loop_start, (10108u + 20) / 2);
  EXPECT_EQ(sc->loop_end, (10108u + 60) / 2);
  EXPECT_EQ(sc->mode, VOICE_MODE_LOOP | VOICE_MODE_PINGPONG | VOICE_MODE_16BIT);

  const auto& up = card_model().uploads;
  // All four samples are used by some key, so each is uploaded once, in placement order.
  ASSERT_EQ(up.size(), 4u);
  EXPECT_EQ(up[0].address, 0u);
  ASSERT_EQ(up[0].bytes.size(), 10004u);
  // Delta-decoded values; no loop: the last value stays and the padding
  // repeats it, so the card's interpolation at the end leans on the sample's
  // own last value, never on its first bytes.
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(int8_t(up[0].bytes[i]), int32_t(i % 200) - 100);
  // The last value is at i = 9999: 9999 % 200 − 100 = 99. All four padding bytes repeat it.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(int8_t(up[0].bytes[10000 + i]), 99);
  // Forward loop 4..12: its first four bytes repeat behind its end.
  ASSERT_EQ(up[1].bytes.size(), 104u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(up[1].bytes[12 + i], up[1].bytes[4 + i]);
  // Bytes 11 and 16 sit just inside and just past the 4 bytes copied behind the loop end at 12, so
  // they still hold their own values: 11 − 100 and 16 − 100.
  EXPECT_EQ(int8_t(up[1].bytes[11]), 11 - 100);
  EXPECT_EQ(int8_t(up[1].bytes[16]), 16 - 100);
  // 16-bit little-endian values.
  EXPECT_EQ(up[2].address, 10108u);
  ASSERT_EQ(up[2].bytes.size(), 104u);
  // Only the first 30 values, bytes 0..59, are checked, because bytes from the loop end at 60
  // onward hold the copy of the loop start.
  for (uint32_t i = 0; i < 30; ++i) {
    int16_t v = int16_t(up[2].bytes[2 * i] | (up[2].bytes[2 * i + 1] << 8));
    ASSERT_EQ(v, int32_t(i * 300) - 30000) << i;
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(up[2].bytes[60 + i], up[2].bytes[20 + i]);
  // 16-bit without a loop: every value whole, the padding two more of the last.
  ASSERT_EQ(up[3].bytes.size(), 64u);
  for (uint32_t i = 0; i < 32; ++i) {
    int16_t v = int16_t(up[3].bytes[2 * i] | (up[3].bytes[2 * i + 1] << 8));
    ASSERT_EQ(v, int32_t(std::min(i, 29u) * 300) - 30000) << i;
  }
}

TEST_F(XmTest, BankEndsAndSixteenBitForm) {
  XmModule m = one_pattern_module();
  // 0x3FFF0 + 4 fills bank 0 to 0x3FFF4; 12 + 4 = 16 bytes do not fit behind
  // it and open bank 1; the 16-bit sample then lands at 0x40010.
  XmSample fill = ramp_sample(0x3FFF0);
  XmSample small = ramp_sample(12);
  // One hundred 16-bit values are 200 bytes plus 4. It starts at 0x40010, behind `small`'s 16
  // bytes, and frees bank 1 from 0x40010 + 204 = 0x400DC.
  XmSample wide = ramp_sample(100, true);
  // Bank 1 is then free from 0x400DC; 0x3FF20 + 4 would end exactly at its
  // end, which does not fit: bank 2.
  XmSample exact = ramp_sample(0x3FF20);
  m.instruments = {instrument_of({fill, small, wide}), instrument_of({exact})};
  ASSERT_TRUE(load(m));
  const Sample* s1 = ps().instruments[0].key_map[1];
  const Sample* s2 = ps().instruments[0].key_map[2];
  const Sample* s3 = ps().instruments[1].key_map[0];
  EXPECT_EQ(s1->start, 0x40000u);
  EXPECT_EQ(card_model().uploads[2].address, 0x40010u);
  EXPECT_EQ(s2->start, 0x40008u);
  // The 16-bit form keeps the bank bits and halves only the offset within the bank: 0x40010
  // becomes 0x40000 | 8 = 0x40008. Without a loop, the end is byte 199 of the data, halved the
  // same way.
  EXPECT_EQ(s2->loop_end, 0x40000u | ((0x40010u + 199) & 0x3FFFF) / 2);
  EXPECT_EQ(s3->start, 0x80000u);
}

// The host's flat store: samples one after another in file order, beyond
// the card's 1 MiB and across its 256 KiB banks, 16-bit ones whole with
// their addresses in samples.
TEST_F(XmTest, FlatPlacementHoldsSamplesWholeInFileOrder) {
  // Flat placement is checked on a 4 MiB card model so the third sample can lie beyond 1 MiB; the
  // recorder rejects uploads past `size`.
  card_model().size = 4u << 20;
  card_model().memory.assign(card_model().size, 0);
  xm_card_placement = 0;
  XmModule m = one_pattern_module();
  // 150,000 16-bit values are 300,000 bytes, plus 4, giving the 300,004 gap between the second and
  // third addresses.
  XmSample wide = ramp_sample(300000 / 2, true);
  wide.loop_type = 1;
  wide.loop_start = 1000;
  wide.loop_length = 2000;
  m.instruments = {instrument_of({ramp_sample(0x3FFF0), wide, ramp_sample(700001)})};
  ASSERT_TRUE(load(m));
  const auto& up = card_model().uploads;
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0].address, 0u);
  // The wide sample starts 12 bytes before the 0x40000 boundary and crosses it. Flat placement
  // opens no new bank.
  EXPECT_EQ(up[1].address, 0x3FFF4u);
  EXPECT_EQ(up[2].address, 0x3FFF4u + 300004u);
  const Sample* s1 = ps().instruments[0].key_map[1];
  EXPECT_EQ(s1->mode, VOICE_MODE_16BIT | VOICE_MODE_LOOP);
  // In flat placement the whole byte address is halved, with no bank bits kept apart.
  EXPECT_EQ(s1->start, 0x3FFF4u / 2);
  EXPECT_EQ(s1->loop_start, (0x3FFF4u + 1000) / 2);
  EXPECT_EQ(s1->loop_end, (0x3FFF4u + 3000) / 2);
  int16_t last;
  // Reads the wide sample's last value, 149,999, straight from card memory. This checks that the
  // data past the bank boundary arrived whole.
  std::memcpy(&last, &card_model().memory[0x3FFF4u + 2 * 149999], 2);
  EXPECT_EQ(last, int16_t(149999 * 300 - 30000));
  EXPECT_EQ(ps().instruments[0].key_map[2]->start, 0x3FFF4u + 300004u);
}

TEST_F(XmTest, BankFilledToItsLastByteButOneIsFull) {
  // 0x3FFFB + 4 ends at 0x3FFFE, leaving bank 0's pointer at 0x40000. Later
  // samples must not be placed there through bank 0 while bank 1 also hands
  // out 0x40000.
  XmModule m = one_pattern_module();
  // The three lengths are chosen around bank ends. The second sample cannot fit in bank 0, so it
  // must be the first one placed in bank 1.
  m.instruments = {instrument_of({ramp_sample(0x3FFFB), ramp_sample(100), ramp_sample(0x3FF9C)})};
  ASSERT_TRUE(load(m));
  const auto& up = card_model().uploads;
  ASSERT_EQ(up.size(), 3u);
  // Every pair of uploads must occupy disjoint byte ranges.
  for (size_t i = 0; i < up.size(); ++i) {
    for (size_t j = i + 1; j < up.size(); ++j) {
      uint64_t a0 = up[i].address, a1 = a0 + up[i].bytes.size();
      uint64_t b0 = up[j].address, b1 = b0 + up[j].bytes.size();
      EXPECT_TRUE(a1 <= b0 || b1 <= a0) << "samples " << i << " and " << j << " overlap";
    }
    // Each upload's first and last byte must lie in the same 256 KiB bank (address >> 18).
    EXPECT_EQ(up[i].address >> 18, (up[i].address + up[i].bytes.size() - 1) >> 18);
  }
}

TEST_F(XmTest, UnusedSampleTakesCardSpaceButIsNotUploaded) {
  XmModule m = one_pattern_module();
  XmInstrument ins = instrument_of({ramp_sample(30), ramp_sample(40)});
  // Every key names sample 1, so sample 0 is used by no key.
  for (uint8_t& k : ins.key_map) k = 1;
  m.instruments = {ins};
  ASSERT_TRUE(load(m));
  ASSERT_EQ(card_model().uploads.size(), 1u);
  // The unused sample still reserves its 30 + 4 bytes at address 0, but only sample 1 reaches the
  // card.
  EXPECT_EQ(card_model().uploads[0].address, 34u);  // behind the unused sample's 30 + 4
  EXPECT_EQ(ps().instruments[0].key_map[0]->start, 34u);
}

TEST_F(XmTest, EmptySampleLoopTypeThreeAndLoopPastTheData) {
  XmModule m = one_pattern_module();
  // A zero-length sample gets only the 4 padding bytes as its size and keeps its volume. It is not
  // uploaded, which leaves 3 uploads for 4 samples.
  XmSample empty;  // length 0: kept for its keys, nothing on the card
  empty.volume = 40;
  XmSample three = ramp_sample(64);
  // Loop type 3 must load as a plain forward loop: loop_end − start = 8 + 16 = 24.
  three.loop_type = 3;
  three.loop_start = 8;
  three.loop_length = 16;
  XmSample past = ramp_sample(64);
  past.loop_type = 1;
  past.loop_start = 10;
  // A loop running 1000 bytes past the 64-byte data is cut to end at the data's end, offset 64.
  past.loop_length = 1000;
  XmSample bad_start = ramp_sample(64);
  bad_start.loop_type = 2;
  // A loop starting at the data's length, 64, is dropped: the mode is 0 and loop_end is the last
  // byte, 63, as if there were no loop.
  bad_start.loop_start = 64;
  bad_start.loop_length = 4;
  m.instruments = {instrument_of({empty, three, past, bad_start})};
  ASSERT_TRUE(load(m));
  const Instrument& ins = ps().instruments[0];
  EXPECT_EQ(ins.key_map[0]->size, 4u);
  EXPECT_EQ(ins.key_map[0]->volume, 40);
  EXPECT_EQ(card_model().uploads.size(), 3u);
  EXPECT_EQ(ins.key_map[1]->mode, VOICE_MODE_LOOP);
  EXPECT_EQ(ins.key_map[1]->loop_end - ins.key_map[1]->start, 24u);
  EXPECT_EQ(ins.key_map[2]->loop_start - ins.key_map[2]->start, 10u);
  EXPECT_EQ(ins.key_map[2]->loop_end - ins.key_map[2]->start, 64u);
  EXPECT_EQ(ins.key_map[3]->mode, 0);
  EXPECT_EQ(ins.key_map[3]->loop_end - ins.key_map[3]->start, 63u);
}

TEST_F(XmTest, CardMemoryFailures) {
  {
    SCOPED_TRACE("no bank can hold the sample");
    XmModule m = one_pattern_module();
    // A 0x40000-byte sample plus its 4 padding bytes is larger than any bank, so placement fails
    // with ERR_CARD_MEMORY.
    m.instruments = {instrument_of({ramp_sample(0x40000)})};
    EXPECT_FALSE(load(m));
    EXPECT_EQ(last_error, ERR_CARD_MEMORY);
    xm_release();
  }
  {
    SCOPED_TRACE("a 256 KiB card and a sample in bank 1");
    // Placement state carries over between loads, so each case resets it. Emptying the upload
    // record lets this case count its own uploads.
    xm_card_placement_reset();
    card_model().size = 0x40000;
    card_model().uploads.clear();
    XmModule m = one_pattern_module();
    // On a 256 KiB card the first sample fits in bank 0 and is uploaded. The second cannot fit
    // behind it, and its bank 1 address lies past the card's size, so the recorder refuses it.
    m.instruments = {instrument_of({ramp_sample(0x30000)}), instrument_of({ramp_sample(0x20000)})};
    EXPECT_FALSE(load(m));
    EXPECT_EQ(last_error, ERR_CARD_MEMORY);
    EXPECT_EQ(card_model().uploads.size(), 1u);
    xm_release();
  }
  {
    SCOPED_TRACE("no card hooked");
    xm_card_placement_reset();
    // Without an upload hook even the small default sample cannot reach the card. SetUp hooks the
    // recorder again for the next test.
    card_upload_hook = nullptr;
    EXPECT_FALSE(load(one_pattern_module()));
    EXPECT_EQ(last_error, ERR_CARD_MEMORY);
  }
}

TEST_F(XmTest, ReleaseFreesSharedSamplesAndPatternsOnce) {
  XmModule m = one_pattern_module();
  m.patterns.resize(2);
  m.song_length = 6;
  // Both patterns appear under several order entries, and the second instrument maps all its keys
  // to one sample. A release that freed per entry or per key would free those blocks more than
  // once.
  const uint8_t order[] = {0, 1, 0, 1, 1, 0};
  std::memcpy(m.order, order, sizeof order);
  m.instruments.push_back(simple_instrument(10));  // all 96 keys on sample 0
  ASSERT_TRUE(load(m));
  xm_release();
  // Release clears the module pointer in the player state.
  EXPECT_EQ(ps().module, nullptr);
  xm_release();  // twice is harmless; the fixture checks the heaps
  xm_tick();     // and no tick runs on a released module
}

// Malformed modules: each fails with the file layer's read code, and
// xm_release afterwards leaves the heaps as they were.
struct BadModule {
  // Passed to SCOPED_TRACE so a failure names its case.
  const char* name;
  // Applied to a fresh copy of full_module before it is built.
  std::function<void(XmModule&)> edit;
  size_t truncate_to = 0;  // cut the file to this many bytes (0: keep)
};

// A nonempty pattern (note 49 on row 0, channel 0), two sampled instruments and an enabled volume
// envelope give each malformed case something real to corrupt.
XmModule full_module() {
  XmModule m = one_pattern_module(4, 8);
  m.cell(0, 0, 0) = {49, 1, 0, 0, 0};
  m.instruments.push_back(instrument_of({ramp_sample(300), ramp_sample(200)}));
  m.instruments[1].volume.points = {{0, 64}, {10, 0}};
  m.instruments[1].volume.type = ENV_ON;
  return m;
}

TEST_F(XmTest, MalformedModulesFailWithoutLeaks) {
  // The full module's built size, so one case can cut the file 10 bytes before its end, inside the
  // last sample's data.
  const size_t full_size = build_xm(full_module()).size();
  const BadModule cases[] = {
      {"no channels", [](XmModule& m) { m.channels = 0; }},
      {"33 channels", [](XmModule& m) { m.channels = 33; }},
      {"no instruments", [](XmModule& m) { m.instrument_count_override = 0; }},
      {"256 instruments", [](XmModule& m) { m.instrument_count_override = 256; }},
      {"257 patterns", [](XmModule& m) { m.pattern_count_override = 257; }},
      {"song length 0", [](XmModule& m) { m.song_length = 0; }},
      {"song length 257", [](XmModule& m) { m.song_length = 257; }},
      {"0 rows", [](XmModule& m) { m.patterns[0].rows = 0; m.patterns[0].cells.clear(); }},
      {"257 rows", [](XmModule& m) { m.patterns[0].rows = 257; m.patterns[0].cells.clear(); m.cell(0, 0, 0).note = 1; }},
      {"too few cells",
       [](XmModule& m) {
         // use_raw writes these bytes as the packed pattern. Each 0x80 is a packed cell with no
         // fields present, so three cells stand where 8 rows × 4 channels need 32.
         m.patterns[0].use_raw = true;
         m.patterns[0].raw = {0x80, 0x80, 0x80};
       }},
      {"too many cells",
       [](XmModule& m) {
         // Packs 9 rows, 36 cells, while the header still declares 8 rows, 32 cells, leaving 4
         // cells too many.
         XmPattern bigger = m.patterns[0];
         bigger.rows = 9;
         bigger.cells.resize(9 * 4);
         m.patterns[0].use_raw = true;
         m.patterns[0].raw = xmfile::pack_pattern(bigger, 4);
       }},
      {"cell past the packed data",
       [](XmModule& m) {
         // The pattern is packed as is, and only the final byte is changed.
         m.patterns[0].use_raw = true;
         m.patterns[0].raw = xmfile::pack_pattern(m.patterns[0], 4);
         m.patterns[0].raw.back() = 0x9F;  // last cell announces five more bytes
       }},
      {"17 samples", [](XmModule& m) { m.instruments[1].samples.resize(17, ramp_sample(2)); }},
      {"envelope of 13 points",
       [](XmModule& m) { m.instruments[1].volume.point_count_override = 13; }},
      {"envelope x not rising",
       [](XmModule& m) { m.instruments[1].volume.points = {{0, 64}, {10, 0}, {10, 3}}; }},
      {"envelope past 324", [](XmModule& m) { m.instruments[1].volume.points[1].first = 325; }},
      {"envelope not starting at 0",
       [](XmModule& m) { m.instruments[1].volume.points[0].first = 2; }},
      {"pan envelope of 0 points on", [](XmModule& m) { m.instruments[1].panning.type = ENV_ON; }},
      {"sample data beyond the file",
       [](XmModule& m) { m.instruments[1].samples[1].length_override = 5000; }},
      {"cut in the header", [](XmModule&) {}, 100},
      {"cut in the pattern", [](XmModule&) {}, 0x150 + 9 + 3},
      {"cut in the last sample's data", [](XmModule&) {}, full_size - 10},
  };
  for (const BadModule& c : cases) {
    SCOPED_TRACE(c.name);
    // Heap baselines are taken per case, so a leak shows in the case that caused it rather than
    // accumulating.
    uint32_t high = heap_used_bytes(HEAP_HIGH), low = heap_used_bytes(HEAP_LOW);
    XmModule m = full_module();
    c.edit(m);
    std::vector<uint8_t> bytes = build_xm(m);
    if (c.truncate_to) bytes.resize(c.truncate_to);
    // Each case starts with empty placement, and last_error is cleared so a code left by an
    // earlier case cannot satisfy the check.
    xm_card_placement_reset();
    last_error = 0;
    EXPECT_FALSE(load_bytes(bytes));
    // Every structural fault, truncation included, reports the file layer's read code, not a card
    // or open error.
    EXPECT_EQ(last_error, ERR_FILE_READ);
    xm_tick();  // a failed load leaves nothing to play
    xm_release();
    EXPECT_EQ(heap_used_bytes(HEAP_HIGH), high);
    EXPECT_EQ(heap_used_bytes(HEAP_LOW), low);
  }
  // The unedited module loads.
  xm_card_placement_reset();
  EXPECT_TRUE(load(full_module()));
}

TEST_F(XmTest, SustainAndLoopPointsPastTheEnvelopeNameItsLastPoint) {
  XmModule m = one_pattern_module();
  m.instruments[0].volume.points = {{0, 64}, {8, 32}, {16, 0}};
  m.instruments[0].volume.type = ENV_ON | ENV_SUSTAIN | ENV_LOOP;
  // Sustain index 200 and loop end 7 lie past the three points, so both fall back to the last
  // point, at x 16. Loop start 1 stays at point 1's x, 8.
  m.instruments[0].volume.sustain = 200;
  m.instruments[0].volume.loop_start = 1;
  m.instruments[0].volume.loop_end = 7;
  ASSERT_TRUE(load(m));
  const Instrument& ins = ps().instruments[0];
  EXPECT_EQ(ins.volume.end, 16);
  EXPECT_EQ(ins.volume.sustain, 16);
  EXPECT_EQ(ins.volume.loop_start, 8);
  EXPECT_EQ(ins.volume.loop_end, 16);
}

TEST_F(XmTest, HostFileEndingEarlyFailsLikeARecord) {
  // DOS reads short without an error; the loader still must not read past
  // the end of a host file.
  std::vector<uint8_t> bytes = build_xm(full_module());
  std::string path = testing::TempDir() + "xm_load_test_short.xm";
  // The full length must load and one byte short must fail, since a short host read raises no
  // error of its own.
  for (size_t cut : {bytes.size(), bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, cut, f);
    std::fclose(f);
    // Reads from the host file system instead of the record image; TearDown also leaves
    // file_source on the host.
    file_source = FILE_SOURCE_HOST;
    xm_card_placement_reset();
    bool ok = xm_load(path.c_str());
    EXPECT_EQ(ok, cut == bytes.size());
    if (!ok) {
      EXPECT_EQ(last_error, ERR_FILE_READ);
    }
    xm_release();
  }
  // Removes the temporary file. The final load names a file that does not exist, which must fail
  // with the open code, not the read code.
  std::remove(path.c_str());
  EXPECT_FALSE(xm_load((testing::TempDir() + "no_such_module.xm").c_str()));
  EXPECT_EQ(last_error, ERR_FILE_OPEN);
}

}  // namespace
