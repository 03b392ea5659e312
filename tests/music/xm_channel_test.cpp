// Channel processing: notes, instruments, volume column, commands, envelopes
// and the final values, as tick-by-tick tables from tiny modules.
#include <vector>

#include "tests/music/xm_fixture.h"

namespace {

constexpr uint8_t C4 = 49;                 // key index 48
constexpr int32_t C4_PITCH = 48 * 256;     // 8363 Hz
constexpr uint8_t KEY_OFF_NOTE = 97;

std::vector<int32_t> pitches(const std::vector<TraceTick>& ts, uint32_t c = 0) {
  std::vector<int32_t> out;
  for (const TraceTick& t : ts) out.push_back(t.voices[c].pitch);
  return out;
}
std::vector<int32_t> volumes(const std::vector<TraceTick>& ts, uint32_t c = 0) {
  std::vector<int32_t> out;
  for (const TraceTick& t : ts) out.push_back(t.voices[c].volume);
  return out;
}
std::vector<int32_t> restarts(const std::vector<TraceTick>& ts, uint32_t c = 0) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].voices[c].flags & VOICE_RESTART) out.push_back(int32_t(i));
  }
  return out;
}
using V = std::vector<int32_t>;

TEST_F(XmTest, NotesInstrumentsAndSampleDefaults) {
  XmModule m = one_pattern_module(1, 4, 2);
  m.instruments = {simple_instrument(64, 40, 50), simple_instrument(64, 20, 200)};
  m.instruments[1].samples[0].relative_note = 2;
  m.instruments[1].samples[0].finetune = -16;
  m.cell(0, 0, 0) = {C4, 2, 0, 0, 0};
  m.cell(0, 1, 0) = {C4, 1, 0x30, 0, 0};  // the volume column overrides the default
  m.cell(0, 2, 0) = {0, 2, 0, 0, 0};      // instrument alone: defaults again, no restart
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(6);
  EXPECT_EQ(ts[0].voices[0].flags & (VOICE_RESTART | VOICE_PITCH), VOICE_RESTART | VOICE_PITCH);
  EXPECT_EQ(ts[0].voices[0].pitch, (48 + 2) * 256 - 32);
  EXPECT_EQ(ts[0].voices[0].volume, 20);
  EXPECT_EQ(ts[0].voices[0].panning, 200);
  EXPECT_EQ(ts[2].voices[0].pitch, C4_PITCH);
  EXPECT_EQ(ts[2].voices[0].volume, 32);
  EXPECT_EQ(ts[2].voices[0].panning, 50);
  EXPECT_EQ(channel(0).instrument, &ps().instruments[0]);  // no note: instrument 2 not taken
  EXPECT_EQ(ts[4].voices[0].flags & VOICE_RESTART, 0);
  EXPECT_EQ(ts[4].voices[0].volume, 40);
  EXPECT_EQ(ts[4].voices[0].panning, 50);
  EXPECT_EQ(voice(0).start, ps().instruments[0].key_map[0]->start);
}

XmInstrument enveloped(std::vector<std::pair<uint16_t, uint16_t>> points, uint8_t type,
                       uint8_t sustain = 0, uint8_t loop_start = 0, uint8_t loop_end = 0) {
  XmInstrument ins = simple_instrument();
  ins.volume.points = std::move(points);
  ins.volume.type = type;
  ins.volume.sustain = sustain;
  ins.volume.loop_start = loop_start;
  ins.volume.loop_end = loop_end;
  return ins;
}

TEST_F(XmTest, VolumeEnvelopeRunsOneEntryPerTick) {
  struct Case {
    const char* name;
    XmInstrument ins;
    V want;
  };
  const Case cases[] = {
      {"(0,64)-(4,0)", enveloped({{0, 64}, {4, 0}}, ENV_ON), {64, 48, 32, 16, 0, 0, 0, 0}},
      // Loop from x 2 to x 4: it never reaches its end.
      {"loop", enveloped({{0, 0}, {2, 64}, {4, 32}}, ENV_ON | ENV_LOOP, 0, 1, 2),
       {0, 32, 64, 48, 64, 48, 64, 48}},
      {"sustain", enveloped({{0, 64}, {2, 32}, {4, 0}}, ENV_ON | ENV_SUSTAIN, 1),
       {64, 48, 32, 32, 32, 32, 32, 32}},
      {"off", enveloped({{0, 0}, {4, 0}}, 0), {64, 64, 64, 64, 64, 64, 64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 6);
    m.instruments = {c.ins};
    m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
    ASSERT_TRUE(load(m));
    EXPECT_EQ(volumes(ticks(8)), c.want);
    xm_release();
  }
}

TEST_F(XmTest, KeyOffReleasesSustainAndFadesOut) {
  // Sustain at x 2, fadeout 0x100: 512 per tick, 128 ticks from 65,536 to 0.
  XmModule m = one_pattern_module(1, 64, 4);
  m.instruments = {enveloped({{0, 64}, {2, 32}, {4, 16}}, ENV_ON | ENV_SUSTAIN, 1)};
  m.instruments[0].fadeout = 0x100;
  m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
  m.cell(0, 1, 0) = {KEY_OFF_NOTE, 0, 0, 0, 0};
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(4);
  EXPECT_EQ(ts[3].voices[0].volume, 32);  // held on the sustain point
  std::vector<TraceTick> after;
  std::vector<uint32_t> fades;
  for (int i = 0; i < 130; ++i) {
    after.push_back(tick());
    fades.push_back(channel(0).fade);
  }
  EXPECT_EQ(channel(0).key_off_count, 1);
  // The key off's tick still holds the sustain value (the fadeout already
  // runs); then off the sustain point: 24 (x 3), then the end value 16.
  EXPECT_EQ(after[0].voices[0].volume, 32);
  EXPECT_EQ(after[1].voices[0].volume, 24);
  EXPECT_EQ(after[2].voices[0].volume, 16);
  EXPECT_EQ(fades[0], 65536u - 512);
  EXPECT_EQ(fades[126], 512u);
  EXPECT_EQ(fades[127], 0u);
  EXPECT_EQ(fades[129], 0u);
  EXPECT_EQ(after[127].voices[0].volume, 0);
}

TEST_F(XmTest, KeyOffWithoutVolumeEnvelopeSilencesAtOnce) {
  for (uint8_t effect : {uint8_t(0x00), uint8_t(0x14)}) {  // note 97, or K on the key-off row
    XmModule m = one_pattern_module(1, 4, 3);
    m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
    m.cell(0, 1, 0) = {uint8_t(effect ? 0 : KEY_OFF_NOTE), 0, 0, effect, 0};
    ASSERT_TRUE(load(m));
    EXPECT_EQ(volumes(ticks(4)), (V{64, 64, 64, 0})) << int(effect);
    xm_release();
  }
}

// A key off releases the note that sounds: also under tone portamento, and
// beside an instrument number, which only restores the sample's volume (so
// an envelope-less note, whose release is a cut of its volume, sounds on).
TEST_F(XmTest, KeyOffReleasesTheSoundingNote) {
  struct Case {
    const char* name;
    bool envelope;  // instrument 1: sustain at 64, fadeout 0x2000 (4 ticks)
    XmCell off;     // row 1
    V want;         // final volume on ticks 3 .. 8 (row 1 starts on tick 3)
  };
  const Case cases[] = {
      {"under 3xx", true, {KEY_OFF_NOTE, 0, 0, 0x03, 0x08}, {48, 32, 16, 0, 0, 0}},
      {"under the volume column's tone portamento", true, {KEY_OFF_NOTE, 0, 0xF8, 0, 0}, {48, 32, 16, 0, 0, 0}},
      {"naming an envelope-less instrument", true, {KEY_OFF_NOTE, 2, 0, 0, 0}, {48, 32, 16, 0, 0, 0}},
      {"beside the volume column", false, {KEY_OFF_NOTE, 0, 0x30, 0, 0}, {32, 32, 32, 32, 32, 32}},
      {"naming an instrument, envelope-less", false, {KEY_OFF_NOTE, 1, 0, 0, 0}, {64, 64, 64, 64, 64, 64}},
      {"alone, envelope-less", false, {KEY_OFF_NOTE, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 3);
    m.instruments.push_back(simple_instrument());
    if (c.envelope) {
      m.instruments[0] = enveloped({{0, 64}, {4, 64}}, ENV_ON | ENV_SUSTAIN, 0);
      m.instruments[0].fadeout = 0x2000;
    }
    m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
    m.cell(0, 1, 0) = c.off;
    ASSERT_TRUE(load(m));
    std::vector<TraceTick> ts = ticks(9);
    EXPECT_EQ(volumes(std::vector<TraceTick>(ts.begin() + 3, ts.end())), c.want);
    EXPECT_EQ(channel(0).instrument, &ps().instruments[0]) << "the sounding instrument stays";
    EXPECT_TRUE(restarts(ts) == V{0}) << "a key off starts nothing";
    xm_release();
  }
}

struct PitchCase {
  const char* name;
  XmCell row1;
  V want;   // pitch - C4's pitch on the six ticks of row 1 (speed 6)
  V amiga;  // the same with the Amiga table: period - C4's period (6848)
};

// The same commands move a linear pitch and an Amiga period by the same
// steps, the period the other way; an arpeggio scales the period.
TEST_F(XmTest, PitchCommands) {
  const PitchCase cases[] = {
      {"1xx p=2: +32 on every tick but the first", {0, 0, 0, 0x01, 0x02}, {0, 32, 64, 96, 128, 160},
       {0, -32, -64, -96, -128, -160}},
      {"2xx p=1", {0, 0, 0, 0x02, 0x01}, {0, -16, -32, -48, -64, -80}, {0, 16, 32, 48, 64, 80}},
      {"E12 once by 32", {0, 0, 0, 0x0E, 0x12}, {32, 32, 32, 32, 32, 32}, {-32, -32, -32, -32, -32, -32}},
      {"E21", {0, 0, 0, 0x0E, 0x21}, {-16, -16, -16, -16, -16, -16}, {16, 16, 16, 16, 16, 16}},
      {"X12 up by 8", {0, 0, 0, 0x21, 0x12}, {8, 8, 8, 8, 8, 8}, {-8, -8, -8, -8, -8, -8}},
      {"X22 down by 8", {0, 0, 0, 0x21, 0x22}, {-8, -8, -8, -8, -8, -8}, {8, 8, 8, 8, 8, 8}},
      // Arpeggio 4, 7: base, +4, +7, base, +4, +7 semitones.
      {"047", {0, 0, 0, 0x00, 0x47}, {0, 1024, 1792, 0, 1024, 1792}, {0, -1413, -2278, 0, -1413, -2278}},
      // Vibrato 4 8 lowers the pitch first: 8 * 97 / 8, 8 * 180 / 8.
      {"448", {0, 0, 0, 0x04, 0x48}, {0, 0, -96, -180, -234, -254}, {0, 0, 96, 180, 234, 254}},
  };
  for (uint16_t flags : {uint16_t(1), uint16_t(0)}) {
    for (const PitchCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (flags ? " linear" : " Amiga"));
      XmModule m = one_pattern_module(1, 4, 6);
      m.flags = flags;
      m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
      m.cell(0, 1, 0) = c.row1;
      ASSERT_TRUE(load(m));
      ticks(6);
      V got = pitches(ticks(6));
      for (int32_t& p : got) p -= flags ? C4_PITCH : 6848;
      EXPECT_EQ(got, flags ? c.want : c.amiga);
      xm_release();
    }
  }
}

TEST_F(XmTest, PortamentoMemoryKeepsTheLastParameter) {
  XmModule m = one_pattern_module(1, 4, 3);
  m.cell(0, 0, 0) = {C4, 1, 0, 0x01, 0x04};
  m.cell(0, 1, 0) = {0, 0, 0, 0x01, 0x00};
  m.cell(0, 2, 0) = {0, 0, 0, 0x0E, 0x13};
  m.cell(0, 3, 0) = {0, 0, 0, 0x0E, 0x10};
  ASSERT_TRUE(load(m));
  V got = pitches(ticks(12));
  for (int32_t& p : got) p -= C4_PITCH;
  EXPECT_EQ(got, (V{0, 64, 128, 128, 192, 256, 304, 304, 304, 352, 352, 352}));
}

TEST_F(XmTest, TonePortamentoLandsOnTheTarget) {
  struct Case {
    const char* name;
    XmCell row1;
    V want;
  };
  const Case cases[] = {
      // 308: 128 a tick toward C#4 (+256), exactly on it, then still.
      {"308", {C4 + 1, 0, 0, 0x03, 0x08}, {0, 128, 256, 256, 256, 256}},
      {"down by F1 (256 a tick)", {C4 - 2, 0, 0xF1, 0, 0}, {0, -256, -512, -512, -512, -512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 6);
    m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
    m.cell(0, 1, 0) = c.row1;
    ASSERT_TRUE(load(m));
    ticks(6);
    std::vector<TraceTick> ts = ticks(6);
    V got = pitches(ts);
    for (int32_t& p : got) p -= C4_PITCH;
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(restarts(ts).empty());
    xm_release();
  }
}

TEST_F(XmTest, VibratoDepthFifteenSwingsBy478) {
  XmModule m = one_pattern_module(1, 4, 6);
  m.cell(0, 0, 0) = {C4, 1, 0, 0x04, 0x8F};
  m.cell(0, 1, 0) = {0, 0, 0, 0x04, 0x00};
  ASSERT_TRUE(load(m));
  V got = pitches(ticks(12));
  for (int32_t& p : got) p -= C4_PITCH;
  // Positions 0, 0, 8, 16, 24, -32 | -24 (row tick, not advanced), -24, -16 ...
  EXPECT_EQ(got, (V{0, 0, -336, -478, -336, 0, 336, 336, 478, 336, 0, -336}));
}

TEST_F(XmTest, VibratoWaveformsAndTheVolumeColumn) {
  // Waveforms with the vibrato control command on the note's row.
  struct Wave {
    uint8_t control;
    V want;
  };
  const Wave waves[] = {
      // Ramp, speed 8, depth 8: |pos| * 8 at positions 0, 8, 16, 24, -32:
      // 0, 64, 128, 192, 0 -> delta value * 8 / 8, negated while pos >= 0.
      {1, {0, 0, -64, -128, -192, 0}},
      // Square: 255 whatever the position.
      {2, {-254, -254, -254, -254, -254, 254}},
  };
  for (const Wave& w : waves) {
    SCOPED_TRACE(int(w.control));
    XmModule m = one_pattern_module(2, 4, 6);
    m.cell(0, 0, 0) = {C4, 1, 0, 0x0E, uint8_t(0x40 | w.control)};
    m.cell(0, 1, 0) = {0, 0, 0, 0x04, 0x88};
    ASSERT_TRUE(load(m));
    ticks(6);
    V got = pitches(ticks(6));
    for (int32_t& p : got) p -= C4_PITCH;
    EXPECT_EQ(got, w.want);
    xm_release();
  }
  // Volume column: A8 sets the speed, B8 the depth and applies it.
  XmModule m = one_pattern_module(1, 4, 6);
  m.cell(0, 0, 0) = {C4, 1, 0xA8, 0, 0};
  m.cell(0, 1, 0) = {0, 0, 0xB8, 0, 0};
  ASSERT_TRUE(load(m));
  ticks(6);
  V got = pitches(ticks(6));
  for (int32_t& p : got) p -= C4_PITCH;
  EXPECT_EQ(got, (V{0, 0, -180, -254, -180, 0}));
}

TEST_F(XmTest, CutDelayAndRetrigger) {
  struct Case {
    const char* name;
    XmCell row0;
    V want_volumes;
    V want_restarts;
  };
  const Case cases[] = {
      {"EC3 silences on tick 3", {C4, 1, 0, 0x0E, 0xC3}, {64, 64, 64, 0, 0, 0}, {0}},
      {"EC0 does nothing", {C4, 1, 0, 0x0E, 0xC0}, {64, 64, 64, 64, 64, 64}, {0}},
      {"ED2 starts the note on tick 2", {C4, 1, 0x20, 0x0E, 0xD2}, {0, 0, 16, 16, 16, 16}, {2}},
      {"ED0 starts it on tick 0", {C4, 1, 0x20, 0x0E, 0xD0}, {16, 16, 16, 16, 16, 16}, {0}},
      {"E92 every second tick", {C4, 1, 0, 0x0E, 0x92}, {64, 64, 64, 64, 64, 64}, {0, 2, 4}},
      {"R12: ticks 0, 2, 4, one lower each", {C4, 1, 0, 0x1B, 0x12}, {63, 63, 62, 62, 61, 61},
       {0, 2, 4}},
      {"RA3: +2 every third tick", {C4, 1, 0x20, 0x1B, 0xA3}, {18, 18, 18, 20, 20, 20}, {0, 3}},
      {"R63: times 2/3", {C4, 1, 0x3D, 0x1B, 0x63}, {30, 30, 30, 20, 20, 20}, {0, 3}},
      {"RF3 at 64 stays 64", {C4, 1, 0, 0x1B, 0xF3}, {64, 64, 64, 64, 64, 64}, {0, 3}},
      {"R83: no volume change", {C4, 1, 0x30, 0x1B, 0x83}, {32, 32, 32, 32, 32, 32}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 6);
    m.cell(0, 0, 0) = c.row0;
    ASSERT_TRUE(load(m));
    std::vector<TraceTick> ts = ticks(6);
    EXPECT_EQ(volumes(ts), c.want_volumes);
    EXPECT_EQ(restarts(ts), c.want_restarts);
    xm_release();
  }
}

TEST_F(XmTest, VolumeSlidesAndTheVolumeColumn) {
  struct Case {
    const char* name;
    XmCell row0;
    V want;
  };
  const Case cases[] = {
      {"A0F from 60", {C4, 1, 0x4C, 0x0A, 0x0F}, {60, 45, 30, 15, 0, 0}},
      {"AF0 from 60", {C4, 1, 0x4C, 0x0A, 0xF0}, {60, 64, 64, 64, 64, 64}},
      {"AFF: x wins", {C4, 1, 0x30, 0x0A, 0xFF}, {32, 47, 62, 64, 64, 64}},
      {"vol 6y down each tick", {C4, 1, 0x64, 0, 0}, {64, 60, 56, 52, 48, 44}},
      {"vol 7y up each tick", {C4, 1, 0x72, 0x0C, 0x20}, {32, 34, 36, 38, 40, 42}},
      {"vol 8y once", {C4, 1, 0x85, 0, 0}, {59, 59, 59, 59, 59, 59}},
      {"vol 9y once, then EB8", {C4, 1, 0x95, 0x0E, 0xB8}, {61, 61, 61, 61, 61, 61}},
      {"vol 51 does nothing", {C4, 1, 0x51, 0, 0}, {64, 64, 64, 64, 64, 64}},
      {"EA5", {C4, 1, 0x30, 0x0E, 0xA5}, {37, 37, 37, 37, 37, 37}},
      {"C80 counts as negative", {C4, 1, 0, 0x0C, 0x80}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 6);
    m.cell(0, 0, 0) = c.row0;
    ASSERT_TRUE(load(m));
    EXPECT_EQ(volumes(ticks(6)), c.want);
    xm_release();
  }
}

// The global volume scales every voice on the tick it changes, not only the
// voice of the channel that carries the command.
// Effect 7 is the show's sync command, or, for every other module, tremolo:
// the volume swings up first on the vibrato's waveforms (E7x), moving on
// every tick but a row's first, and comes back when the effect ends.
TEST_F(XmTest, EffectSevenIsSyncOrTremolo) {
  struct Case {
    const char* name;
    uint8_t sync, control;
    V want;  // ticks 0 .. 5 of row 1 (volume 32, 788: speed 8, depth 8), tick 0 of rows 2 (700) and 3
  };
  const Case cases[] = {
      {"sync", 1, 0, {32, 32, 32, 32, 32, 32, 32, 32}},
      {"tremolo, sine", 0, 0, {32, 32, 54, 63, 54, 32, 10, 32}},
      {"tremolo, ramp", 0, 1, {32, 32, 40, 48, 56, 1, 9, 32}},
      {"tremolo, square", 0, 2, {63, 63, 63, 63, 63, 1, 1, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xm_effect7_is_sync = c.sync;
    music_sync = 0;
    XmModule m = one_pattern_module(1, 4, 6);
    m.cell(0, 0, 0) = {0, 0, 0, 0x0E, uint8_t(0x70 | c.control)};
    m.cell(0, 1, 0) = {C4, 1, 0x30, 0x07, 0x88};
    m.cell(0, 2, 0) = {0, 0, 0, 0x07, 0x00};
    ASSERT_TRUE(load(m));
    std::vector<TraceTick> ts = ticks(6 * 3 + 1);
    V got = volumes(std::vector<TraceTick>(ts.begin() + 6, ts.begin() + 12));
    got.push_back(ts[12].voices[0].volume);
    got.push_back(ts[18].voices[0].volume);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ts[6].sync, c.sync ? 0x88 : 0);
    EXPECT_EQ(channel(0).volume, 32) << "the channel's own volume stays";
    xm_release();
  }
}

TEST_F(XmTest, GlobalVolumeReachesEveryVoiceAtOnce) {
  XmModule m = one_pattern_module(3, 8, 2);
  m.cell(0, 0, 0) = {C4, 1, 0x30, 0, 0};    // volume 32
  m.cell(0, 0, 2) = {C4, 1, 0, 0, 0};       // volume 64
  m.cell(0, 1, 1) = {0, 0, 0, 0x10, 0x20};  // G20: global 32
  m.cell(0, 2, 1) = {0, 0, 0, 0x10, 0x50};  // G50 acts as 64
  m.cell(0, 3, 1) = {0, 0, 0, 0x10, 0x80};  // G80 and above act as 0
  m.cell(0, 4, 1) = {0, 0, 0, 0x11, 0x40};  // H40: +4 on the row's second tick
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(10);
  struct Want {
    int tick, voice0, voice2;
  };
  const Want wants[] = {{0, 32, 64}, {2, 16, 32}, {4, 32, 64}, {6, 0, 0}, {9, 2, 4}};
  for (const Want& w : wants) {
    EXPECT_EQ(ts[size_t(w.tick)].voices[0].volume, w.voice0) << "tick " << w.tick;
    EXPECT_EQ(ts[size_t(w.tick)].voices[2].volume, w.voice2) << "tick " << w.tick;
    EXPECT_TRUE(ts[size_t(w.tick)].voices[2].flags & VOICE_VOLUME) << "tick " << w.tick;
  }
  for (int quiet : {1, 8}) EXPECT_FALSE(ts[size_t(quiet)].voices[2].flags & VOICE_VOLUME) << "no change, no write";
}

TEST_F(XmTest, GlobalVolumeSlidesOnManyChannelsDoNotWrap) {
  XmModule m = one_pattern_module(12, 4, 3);
  for (uint32_t c = 0; c < 12; ++c) m.cell(0, 0, c) = {C4, 1, 0, 0x11, 0xF0};
  ASSERT_TRUE(load(m));
  std::vector<TraceTick> ts = ticks(3);
  EXPECT_EQ(ps().global_volume, 64);
  EXPECT_EQ(ts[2].voices[0].volume, 64);
}

TEST_F(XmTest, PanningCommandsAndTheFinalPanning) {
  struct Case {
    const char* name;
    XmCell row0;
    bool envelope_at_64;
    V want;
  };
  const Case cases[] = {
      {"880 with the panning envelope at 64: full right", {C4, 1, 0, 0x08, 0x80}, true,
       {255, 255, 255, 255}},
      {"840 with the envelope at 64", {C4, 1, 0, 0x08, 0x40}, true, {128, 128, 128, 128}},
      {"E8C", {C4, 1, 0, 0x0E, 0x8C}, false, {192, 192, 192, 192}},
      {"volume column C4", {C4, 1, 0xC4, 0, 0}, false, {64, 64, 64, 64}},
      {"P20 slides right by 2", {C4, 1, 0, 0x19, 0x20}, false, {128, 130, 132, 134}},
      {"volume column D3 slides left", {C4, 1, 0xD3, 0, 0}, false, {128, 125, 122, 119}},
      {"P0F at 0 stays at 0", {C4, 1, 0xC0, 0x19, 0x0F}, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 4);
    if (c.envelope_at_64) {
      m.instruments[0].panning.points = {{0, 64}, {1, 64}};
      m.instruments[0].panning.type = ENV_ON;
    }
    m.cell(0, 0, 0) = c.row0;
    ASSERT_TRUE(load(m));
    std::vector<TraceTick> ts = ticks(4);
    V got;
    for (const TraceTick& t : ts) got.push_back(t.voices[0].panning);
    EXPECT_EQ(got, c.want);
    xm_release();
  }
}

// At full global volume: ((volume * envelope + 32) * fade * 64) / 2^28, in
// whole 1/64 steps, as the card sounds the show's module. Under a lowered
// global volume the product keeps its fraction (1/65,536), so the last steps
// of a fade leave quiet notes quiet, not silent.
TEST_F(XmTest, FinalVolumeFormula) {
  struct Case {
    uint8_t volume_column, global;
    uint8_t final_volume;
    uint16_t fraction;
  };
  const Case cases[] = {
      {0x30, 0x20, 16, 0},        // volume 32, global 32: 16 exactly
      {0x20, 0x03, 0, 49152},     // volume 16 under G03: 0.75
      {0x15, 0x02, 0, 10240},     // volume 5 under G02: 0.15625
      {0x50, 0x01, 1, 0},         // volume 64 under G01
      {0x31, 0x3F, 32, 31744},    // volume 33 under G3F: 32.484375
      {0x31, 0x40, 33, 0},        // volume 33 at full global volume: 33.5 kept whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "volume column " << int(c.volume_column) << " G" << int(c.global));
    XmModule m = one_pattern_module(1, 4, 2);
    m.cell(0, 0, 0) = {C4, 1, c.volume_column, 0x10, c.global};
    ASSERT_TRUE(load(m));
    EXPECT_EQ(tick().voices[0].volume, c.final_volume);
    EXPECT_EQ(voice(0).final_fraction, c.fraction);
    xm_release();
  }
}

// The instrument's auto-vibrato, tick by tick from the note's first tick, as
// offsets from the note's pitch (1/256 semitone; periods in an Amiga-table
// module, which move the other way). The tracker's sine starts upwards; its
// depth unit is 1/64 semitone (depth 8: +-12.5 cents).
TEST_F(XmTest, AutoVibratoSwingsThePitchEveryTick) {
  struct Case {
    const char* name;
    uint8_t type, sweep, depth, rate;
    bool amiga;
    XmCell cell;
    V want;
  };
  const Case cases[] = {
      {"sine", 0, 0, 8, 39, false, {C4, 1, 0, 0, 0}, {28, 32, 12, -20, -32, -16}},
      {"sine, Amiga periods", 0, 0, 8, 39, true, {C4, 1, 0, 0, 0}, {-28, -32, -12, 20, 32, 16}},
      {"square", 1, 0, 4, 32, false, {C4, 1, 0, 0, 0}, {16, 16, 16, -16, -16, -16}},
      {"ramp up", 2, 0, 15, 32, false, {C4, 1, 0, 0, 0}, {-12, -28, -44, 60, 48, 32}},
      // Depth 2048/4 more each tick, capped at 8 on the fifth.
      {"sweep", 0, 4, 8, 32, false, {C4, 1, 0, 0, 0}, {8, 16, 20, 0, -20, -32}},
      // On top of the arpeggio's octave (ticks 1 and 4).
      {"with arpeggio", 0, 0, 8, 39, false, {C4, 1, 0, 0x00, 0xC0}, {28, 3072 + 32, 12, -20, 3072 - 32, -16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 6);
    m.flags = c.amiga ? 0 : 1;
    m.instruments[0].vibrato_type = c.type;
    m.instruments[0].vibrato_sweep = c.sweep;
    m.instruments[0].vibrato_depth = c.depth;
    m.instruments[0].vibrato_rate = c.rate;
    m.cell(0, 0, 0) = c.cell;
    ASSERT_TRUE(load(m));
    int32_t note = c.amiga ? 6848 : C4_PITCH;  // C-4's period: 109,568 / 16
    V got;
    for (int32_t p : pitches(ticks(6))) got.push_back(p - note);
    EXPECT_EQ(got, c.want);
    xm_release();
  }
}

TEST_F(XmTest, SilentKeysAndInstruments) {
  struct Case {
    const char* name;
    XmCell row1;
  };
  const Case cases[] = {
      {"key without a sample", {C4 + 12, 1, 0, 0, 0}},
      {"instrument past the count", {C4, 7, 0, 0, 0}},
      {"empty sample", {C4, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmModule m = one_pattern_module(1, 4, 2);
    for (int k = 60; k < 96; ++k) m.instruments[0].key_map[k] = 3;  // no such sample
    XmInstrument empty;
    empty.samples.resize(1);
    m.instruments.push_back(empty);
    m.cell(0, 0, 0) = {C4, 1, 0, 0, 0};
    m.cell(0, 1, 0) = c.row1;
    m.cell(0, 2, 0) = {0, 0, 0x40, 0x01, 0x10};  // volume and pitch commands stay silent
    m.cell(0, 3, 0) = {C4, 1, 0, 0, 0};         // a playable note sounds again
    ASSERT_TRUE(load(m));
    std::vector<TraceTick> ts = ticks(8);
    EXPECT_EQ(volumes(ts), (V{64, 64, 0, 0, 0, 0, 64, 64}));
    EXPECT_EQ(restarts(ts), (V{0, 6}));
    xm_release();
  }
}

TEST_F(XmTest, SampleOffsetAndEnvelopePositionStayInRange) {
  XmModule m = one_pattern_module(2, 4, 2);
  XmSample big;
  big.values.resize(1000);
  m.instruments = {simple_instrument(64), enveloped({{0, 64}, {4, 0}}, ENV_ON)};
  m.instruments[1].samples[0] = big;
  m.cell(0, 0, 0) = {C4, 1, 0, 0x09, 0xFF};  // past the 64-byte sample
  m.cell(0, 0, 1) = {C4, 2, 0, 0x09, 0x02};
  m.cell(0, 1, 1) = {0, 0, 0, 0x15, 0x40};   // L40: past the envelope's end
  ASSERT_TRUE(load(m));
  ticks(1);
  const Sample* small = ps().instruments[0].key_map[0];
  const Sample* large = ps().instruments[1].key_map[0];
  EXPECT_EQ(voice(0).start, small->loop_end);
  EXPECT_EQ(voice(1).start, large->start + 512);
  std::vector<TraceTick> ts = ticks(5);
  EXPECT_EQ(channel(1).volume_env_pos, 4);
  EXPECT_EQ(ts[1].voices[1].volume, 0);
  EXPECT_EQ(ts[4].voices[1].volume, 0);
}

}  // namespace
