// The output stage and the music front end against the emulated card, at
// the level of the card's registers: what gus_* writes and what the card
// then does.
#include <cmath>

#include "music/xm_format.h"
#include "tests/sound/sound_fixture.h"

namespace {

// Every music_start run prints this line first, so the console checks on a start expect it as the
// prefix of their output.
const char BANNER[] = "Fasttracker XM player v1.91 by Vask / Kestrinavo\r\n";

// Builds an environment block: each string is followed by a NUL, then one more NUL ends the block.
// For example, {"A=1"} gives "A=1\0\0", and an empty list gives a single "\0". The std::string
// keeps the embedded NULs, and c_str() hands over the whole run.
std::string block(std::initializer_list<const char*> strings) {
  std::string b;
  for (const char* s : strings) {
    b += s;
    b.push_back('\0');
  }
  // This closing NUL makes the double NUL that ends the block. With no strings it is the only
  // byte, which is the empty-block case below.
  b.push_back('\0');
  return b;
}

using GusTest = SoundTest;

TEST_F(GusTest, UltrasndIsParsedFromTheEnvironmentBlock) {
  struct Case {
    std::string block;
    const char* line;  // nullptr: not found
    uint16_t port;
    uint8_t irq;
  };
  // The printed interrupt is the field's text as written, so "07" stays "07" while irq holds 7.
  // Ports 280h and 221h, interrupt 16, a string of only four fields and a name other than ULTRASND
  // are all refused. The name is matched without regard to case.
  const Case cases[] = {
      {block({"ULTRASND=220,1,1,5,5"}), "Found ULTRASND variable. Port 220h, interrupt 5\r\n", 0x220, 5},
      {block({"ultrasnd=260,3,3,15,15"}), "Found ULTRASND variable. Port 260h, interrupt 15\r\n", 0x260, 15},
      {block({"ULTRASND=220,1,1,11,7"}), "Found ULTRASND variable. Port 220h, interrupt 11\r\n", 0x220, 11},
      {block({"ULTRASND=210,6,7,07,"}), "Found ULTRASND variable. Port 210h, interrupt 07\r\n", 0x210, 7},
      {block({"ULTRASND=280,1,1,5,5"}), nullptr, 0, 0},
      {block({"ULTRASND=220,1,1,16,5"}), nullptr, 0, 0},
      {block({"ULTRASND=220,1,1,7"}), nullptr, 0, 0},
      {block({"ULTRASND=221,1,1,7,7"}), nullptr, 0, 0},
      {block({"ULTRA=220,1,1,5,5"}), nullptr, 0, 0},
      {block({}), nullptr, 0, 0},
      // The search goes on past strings that do not qualify.
      {block({"PATH=/bin", "ULTRASND=280,1,1,5,5", "ULTRASND=240,1,1,7,5"}),
       "Found ULTRASND variable. Port 240h, interrupt 7\r\n", 0x240, 7},
  };
  for (const Case& c : cases) {
    // The trace runs up to the first NUL at or after index 10. For "PATH=/bin" that NUL is at 9,
    // so the trace shows the first two strings. For the one-byte empty block, find returns npos
    // and the whole block is shown.
    SCOPED_TRACE(c.block.substr(0, c.block.find('\0', 10)));
    console_.clear();
    bool found = gus_scan_environment(c.block.c_str());
    EXPECT_EQ(found, c.line != nullptr);
    EXPECT_EQ(console_, c.line ? c.line : "Correct ULTRASND variable not found.\r\n");
    if (found) {
      EXPECT_EQ(gus_state().base, c.port);
      EXPECT_EQ(gus_state().irq, c.irq);
      // Interrupts 8 to 15 come through the PC's second interrupt controller, which is why the
      // flag is expected exactly when irq >= 8.
      EXPECT_EQ(gus_state().second_eoi, c.irq >= 8);
    }
  }
}

TEST_F(GusTest, OnlyInterruptsAndDmaChannelsTheCardCanSelectAreAccepted) {
  // The card latches interrupts 2, 3, 5, 7, 11, 12 and 15; anything else
  // (0 above all: the frame clock's line) is a malformed variable.
  for (int irq = 0; irq <= 15; ++irq) {
    SCOPED_TRACE(irq);
    const std::string value = "ULTRASND=240,1,1," + std::to_string(irq) + ",7";
    // A zero entry in IRQ_LATCH marks an interrupt the card cannot latch. This checks that the
    // table and the scanner agree for every line from 0 to 15.
    const bool usable = IRQ_LATCH[irq] != 0;
    EXPECT_EQ(usable, irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 11 || irq == 12 || irq == 15);
    console_.clear();
    EXPECT_EQ(gus_scan_environment(block({value.c_str()}).c_str()), usable);
    if (usable) EXPECT_EQ(gus_state().irq, irq);
    else EXPECT_EQ(console_, "Correct ULTRASND variable not found.\r\n");
  }
  // Its DMA latch selects channels 1, 3, 5, 6 and 7, in either field.
  struct Case {
    const char* dma;
    bool usable;
  };
  // Both DMA fields must be one of 1, 3, 5, 6 or 7. Empty, two-digit and non-digit fields are
  // refused as well as unlisted channels.
  const Case cases[] = {{"1,3", true},  {"5,6", true},   {"7,7", true},   {"0,1", false}, {"1,0", false},
                        {"2,1", false}, {"1,4", false},  {"8,1", false},  {"1,9", false}, {",1", false},
                        {"1,", false},  {"11,1", false}, {"1,13", false}, {"a,1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dma);
    const std::string value = std::string("ULTRASND=220,") + c.dma + ",5,5";
    console_.clear();
    EXPECT_EQ(gus_scan_environment(block({value.c_str()}).c_str()), c.usable);
  }
  // An unusable string does not stop the search.
  EXPECT_TRUE(gus_scan_environment(block({"ULTRASND=220,1,1,0,7", "ULTRASND=230,1,1,12,7"}).c_str()));
  // The refused first string (interrupt 0) is skipped, and the second one supplies both values.
  EXPECT_EQ(gus_state().base, 0x230);
  EXPECT_EQ(gus_state().irq, 12);
}

TEST_F(GusTest, MissingVariableTakesTheDefaultSilentlyAndABadOneFails) {
  // With no host ULTRASND variable set, the call succeeds, prints nothing and takes
  // GUS_DEFAULT_PORT and GUS_DEFAULT_IRQ.
  EXPECT_TRUE(gus_read_environment());
  EXPECT_EQ(console_, "");
  EXPECT_EQ(gus_state().base, GUS_DEFAULT_PORT);
  EXPECT_EQ(gus_state().irq, GUS_DEFAULT_IRQ);
  // The final argument 1 makes setenv overwrite any earlier value, so each step sees only its own
  // string.
  setenv("ULTRASND", "260,1,1,5,5", 1);
  EXPECT_TRUE(gus_read_environment());
  EXPECT_EQ(console_, "Found ULTRASND variable. Port 260h, interrupt 5\r\n");
  console_.clear();
  setenv("ULTRASND", "banana", 1);
  EXPECT_FALSE(gus_read_environment());
  EXPECT_EQ(console_, "Correct ULTRASND variable not found.\r\n");
}

// With a real card the DOS environment block is the only source: the host
// variable and the default place no longer count, and the search is the
// block scan's (case-blind, first usable string).
TEST_F(GusTest, ARealCardIsLookedUpInTheWholeEnvironmentBlock) {
  // The host variable holds a valid value on purpose. The failing cases below show it is ignored
  // once a block is set.
  setenv("ULTRASND", "260,1,1,5,5", 1);
  struct Case {
    std::string block;
    const char* line;
    uint16_t port;
  };
  const Case cases[] = {
      {block({"PATH=Z:\\", "BLASTER=A220 I7 D1"}), "Correct ULTRASND variable not found.\r\n", 0},
      {block({}), "Correct ULTRASND variable not found.\r\n", 0},
      {block({"COMSPEC=Z:\\COMMAND.COM", "UltraSnd=240,3,3,5,5"}),
       "Found ULTRASND variable. Port 240h, interrupt 5\r\n", 0x240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    machine_set_environment_block(c.block.c_str());
    console_.clear();
    EXPECT_EQ(gus_read_environment(), c.port != 0);
    EXPECT_EQ(console_, c.line);
    if (c.port != 0) {
      EXPECT_EQ(gus_state().base, c.port);
    }
  }
  // And the music does not start without it.
  const std::string none = block({"PATH=Z:\\"});
  machine_set_environment_block(none.c_str());
  console_.clear();
  // The banner is printed before the lookup, so a failed lookup still leaves it on the console
  // ahead of the error line.
  EXPECT_FALSE(music_start(record(small_module())));
  EXPECT_EQ(console_, std::string(BANNER) + "Correct ULTRASND variable not found.\r\n");
  machine_set_environment_block(nullptr);
}

TEST_F(GusTest, InitSetsActiveVoicesMixingRateLatchAndSilence) {
  struct Case {
    uint32_t channels;
    uint8_t active;
    uint32_t rate;
    const char* ultrasnd;
    uint8_t line;  // the card's interrupt line after the latch
  };
  // Fewer than 14 voices are raised to 14 on the card, while gus_state keeps the requested count.
  // The rate is 617400 / active voices: 14 gives 44100, 20 gives 30870, 32 gives 19293 (from
  // 19293.75) and 26 gives 23746.
  const Case cases[] = {
      {10, 14, 44100, "ULTRASND=220,1,1,5,5", 5},
      {20, 20, 30870, "ULTRASND=220,1,1,15,5", 15},
      {32, 32, 19293, "ULTRASND=220,1,1,11,5", 11},
      {26, 26, 23746, "ULTRASND=220,1,1,2,5", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    ASSERT_TRUE(gus_scan_environment(block({c.ultrasnd}).c_str()));
    // Voice 3 is playing before init, so the checks below show that gus_init stops it and leaves
    // it silent: both low control bits are set, the volume is 0x0A00 (GUS_VOLUME[0]) and the pan
    // is the middle value 7.
    start_voice(3, 0x08, 0x100, 0x100, 0x200, 1024);  // something playing before
    gus_init(c.channels);
    EXPECT_EQ(gus_state().voices, c.channels);
    EXPECT_EQ(gus_state().mix_rate, c.rate);
    EXPECT_EQ(card_active_voices(), c.active);
    EXPECT_EQ(card_mix_rate(), c.rate);
    EXPECT_EQ(card_interrupt_line(), c.line);
    CardVoiceState v = card_voice(3);
    EXPECT_EQ(v.control & 3, 3);
    EXPECT_EQ(v.volume, 0x0A00);
    EXPECT_EQ(v.pan, 7);
    EXPECT_EQ(v.frequency, 0x0400);
  }
}

TEST_F(GusTest, MemoryLineNamesWhatTheCardHas) {
  struct Case {
    uint32_t bytes;  // installed; ~0u: no card at all
    const char* line;
    uint32_t size;
  };
  // The K count is printed as four zero-padded digits, so 0xC0000 bytes (786432) prints as "0768".
  // A missing card reads the same as one with no memory.
  const Case cases[] = {
      {0x100000, "Found GUS with 1024 K RAM onboard\r\n", 0x100000},
      {0xC0000, "Found GUS with 0768 K RAM onboard\r\n", 0xC0000},
      {0x40000, "Found GUS with 0256 K RAM onboard\r\n", 0x40000},
      {0, "Found GUS with 0000 K RAM onboard\r\n", 0},
      {~0u, "Found GUS with 0000 K RAM onboard\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.bytes == ~0u)
      card_remove();
    else
      card_install(0x220, c.bytes);
    console_.clear();
    // No ULTRASND variable is set here, so the default is taken silently and the memory line is
    // all the console gets.
    gus_read_environment();
    gus_init(8);
    EXPECT_EQ(console_, c.line);
    EXPECT_EQ(gus_state().memory_size, c.size);
  }
}

TEST_F(GusTest, UploadFillsCardMemoryAndStopsWhereItEnds) {
  card_install(0x220, 0x40000);
  gus_read_environment();
  gus_init(4);
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  // Across a 64 KiB boundary: the high address register follows.
  ASSERT_TRUE(gus_upload(0xFFE0, bytes.data(), 64));
  EXPECT_EQ(std::vector<uint8_t>(card_memory() + 0xFFE0, card_memory() + 0x10020), bytes);
  // On a 256 KiB card, 0x40000 is the first byte past the end, and 0x3FFF0 + 64 = 0x40030 ends
  // 0x30 bytes beyond it.
  EXPECT_FALSE(gus_upload(0x40000, bytes.data(), 4)) << "bank 1 of a 256 KiB card";
  EXPECT_FALSE(gus_upload(0x3FFF0, bytes.data(), 64)) << "runs off the card's end";
}

TEST_F(GusTest, FailedUploadFailsTheStartWithCardMemoryCode) {
  card_install(0x220, 0x40000);
  testmod::Module m = small_module(2);
  testmod::Instrument big;
  for (int k = 0; k < 2; ++k) {
    testmod::Sample s;
    // Two samples of 150,000 bytes add up to at least 300,000 bytes of sample data, against the
    // 262,144 bytes the card holds.
    s.data.assign(150000, 0);
    big.samples.push_back(s);
  }
  m.instruments = {big};
  // Keys from D-0 on play the second sample, so both are used; it lands in bank 1.
  for (int k = 2; k < 96; ++k) m.instruments[0].keymap[k] = 1;
  const char* name = record(m);
  EXPECT_FALSE(music_start(name));
  EXPECT_EQ(last_error, ERR_CARD_MEMORY);
  // Only the memory line follows the banner, because the default port is taken silently and the
  // failure itself prints nothing.
  EXPECT_EQ(console_, std::string(BANNER) + "Found GUS with 0256 K RAM onboard\r\n");
  EXPECT_EQ(music_running, 0);
}

// --- the interrupt handler ----------------------------------------------------

class GusHandlerTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_TRUE(music_start(record(small_module(4))));
    // With the tick hook cleared and every voice's flags zeroed, a gus_timer_interrupt writes to
    // the card only what a test flags itself.
    tick_hook = nullptr;  // the handler alone: no player tick after the writes
    for (uint32_t i = 0; i < XM_MAX_CHANNELS; ++i) xm_voices()[i].flags = 0;
  }
  Voice& voice(int i) { return xm_voices()[i]; }
};

TEST_F(GusHandlerTest, VolumePanningAndPitchReachTheCardRegisters) {
  struct Case {
    uint8_t volume;
    uint16_t volume_register;
    uint8_t panning;
    uint8_t pan_register;
  };
  // In these cases the pan register is the panning shifted right by four: 0xD0 gives 13, 0x20
  // gives 2, 0xFF gives 15 and 0x80 gives 8. The volume registers are GUS_VOLUME entries.
  const Case cases[] = {{32, 0xE000, 0xD0, 13}, {0, 0x0A00, 0x20, 2}, {64, 0xF000, 0xFF, 15}, {48, 0xE800, 0x80, 8}};
  for (const Case& c : cases) {
    voice(1).final_volume = c.volume;
    voice(1).final_panning = c.panning;
    voice(1).base_pitch = 48 * 256;
    voice(1).flags = VOICE_VOLUME | VOICE_PAN | VOICE_PITCH;
    gus_timer_interrupt();
    CardVoiceState v = card_voice(1);
    EXPECT_EQ(v.volume, c.volume_register) << int(c.volume);
    EXPECT_EQ(v.pan, c.pan_register) << int(c.panning);
    EXPECT_EQ(v.frequency, 194) << "8363 Hz at 44,100 Hz";
    // Every flag the handler serves is cleared, so an unchanged voice costs no writes on the next
    // interrupt.
    EXPECT_EQ(voice(1).flags, 0);
  }
}

TEST_F(GusHandlerTest, RestartStartsTheSampleFromItsStart) {
  Voice& v = voice(2);
  v.start = 0x1234;
  v.loop_start = 0x1240;
  v.loop_end = 0x1300;
  v.mode = VOICE_MODE_LOOP;
  v.base_pitch = 60 * 256;
  v.flags = VOICE_RESTART | VOICE_PITCH;
  gus_timer_interrupt();
  CardVoiceState c = card_voice(2);
  EXPECT_EQ(c.control, VOICE_MODE_LOOP);
  // Positions reach the card as sample offsets times 1024, so 0x1234 becomes 0x48D000. The loop
  // points are scaled the same way.
  EXPECT_EQ(c.position, int64_t(0x1234) * 1024);
  EXPECT_EQ(c.loop_start, 0x1240u * 1024);
  EXPECT_EQ(c.loop_end, 0x1300u * 1024);
}

TEST_F(GusHandlerTest, ATemporaryPitchLastsOneTick) {
  // The vibrato that ends: its last offset, then the base pitch again.
  Voice& v = voice(0);
  v.base_pitch = 48 * 256;
  v.temp_pitch = 48 * 256 + 478;
  v.flags = VOICE_PITCH | VOICE_PITCH_TEMP;
  gus_timer_interrupt();
  EXPECT_EQ(card_voice(0).frequency, gus_frequency(48 * 256 + 478, 44100));
  // The first interrupt plays temp_pitch and drops only VOICE_PITCH_TEMP. VOICE_PITCH stays set,
  // so the next interrupt writes the base pitch again, giving 194, and then clears it.
  EXPECT_EQ(v.flags, VOICE_PITCH);
  gus_timer_interrupt();
  EXPECT_EQ(card_voice(0).frequency, 194);
  EXPECT_EQ(v.flags, 0);
}

TEST_F(GusHandlerTest, PitchIsClampedToTheLimitsAndStoredBack) {
  voice(0).base_pitch = 0x9000;
  voice(0).flags = VOICE_PITCH;
  gus_timer_interrupt();
  // The clamped pitch is written back into base_pitch, so later slides start from the limit
  // instead of the out-of-range value.
  EXPECT_EQ(voice(0).base_pitch, XM_PITCH_MAX);
  EXPECT_EQ(card_voice(0).frequency, gus_frequency(XM_PITCH_MAX, 44100));
  // Below C-0 a slide goes on, to the tracker's own limit.
  voice(0).base_pitch = -3072;
  voice(0).flags = VOICE_PITCH;
  gus_timer_interrupt();
  // -3072 is 12 × 256 below pitch 0, one octave, so it is kept and sounds at half of pitch 0's
  // frequency, within one register step.
  EXPECT_EQ(voice(0).base_pitch, -3072);
  EXPECT_NEAR(card_voice(0).frequency, gus_frequency(0, 44100) / 2, 1);
  voice(0).base_pitch = -200000;
  voice(0).flags = VOICE_PITCH;
  gus_timer_interrupt();
  EXPECT_EQ(voice(0).base_pitch, XM_PITCH_SLIDE_MIN);
}

TEST_F(GusHandlerTest, OnlyTheModulesVoicesAreServed) {
  // A 4-channel module: voices 4 and up keep their flags and registers.
  for (int i = 0; i < 8; ++i) {
    voice(i).final_volume = 32;
    voice(i).flags = VOICE_VOLUME;
  }
  gus_timer_interrupt();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(voice(i).flags, i < 4 ? 0 : VOICE_VOLUME) << i;
    // Voices 4 to 7 lie beyond the module's 4 channels. Their registers keep the 0x0A00 silence
    // that init wrote.
    EXPECT_EQ(card_voice(i).volume, i < 4 ? 0xE000 : 0x0A00) << i;
  }
}

TEST(GusTables, TablesFollowTheirFormulas) {
  for (int i = 0; i < 119; ++i)
    EXPECT_EQ(NOTE_FREQUENCY[i], uint32_t(std::lrint(8363.0 * std::pow(2.0, (i - 48) / 12.0)))) << i;
  // lrint rounds halfway values to even in the default rounding mode, so 8363 / 2 = 4181.5 becomes
  // 4182.
  EXPECT_EQ(NOTE_FREQUENCY[36], 4182u) << "4181.5 rounds to even";
  for (int k = 0; k < 128; ++k)
    EXPECT_EQ(FINE_FACTOR[k], uint16_t(std::lrint(1024.0 * std::pow(2.0, k / 1536.0)))) << k;
  const std::pair<int, uint16_t> volumes[] = {{0, 0x0A00}, {1, 0x9000}, {2, 0xA000}, {3, 0xA800}, {4, 0xB000},
                                              {5, 0xB400}, {32, 0xE000}, {33, 0xE080}, {64, 0xF000}};
  for (auto [v, reg] : volumes) EXPECT_EQ(GUS_VOLUME[v], reg) << v;
  // A fraction of a volume lands on the register's own steps: whole volumes
  // as in the table, 0.75 at 3/4 of unit volume's gain, under 1/256 silent.
  for (int v = 0; v <= 64; ++v) EXPECT_EQ(gus_volume_register(uint8_t(v), 0), GUS_VOLUME[v]) << v;
  EXPECT_EQ(gus_volume_register(0, 49152), 0x8800);
  EXPECT_EQ(gus_volume_register(0, 256), 0x1000);
  EXPECT_EQ(gus_volume_register(0, 255), 0x0A00);
  // 32.5 lands at 0xE040, halfway between GUS_VOLUME[32] (0xE000) and GUS_VOLUME[33] (0xE080).
  EXPECT_EQ(gus_volume_register(32, 32768), 0xE040);  // 32.5
  uint16_t previous = 0;
  // The sweep runs from 1/256 to just under 64 in steps of 97/65536 and requires the register
  // never to fall as the level rises.
  for (uint32_t level = 256; level < (64u << 16); level += 97) {
    uint16_t r = gus_volume_register(uint8_t(level >> 16), uint16_t(level & 0xFFFF));
    EXPECT_GE(r, previous) << level;
    previous = r;
  }
  // One entry for each active-voice count from 14 to 32, matching the rates gus_init is checked
  // against.
  for (int a = 14; a <= 32; ++a) EXPECT_EQ(MIX_RATE[a - 14], 617400u / a) << a;
  EXPECT_EQ(gus_frequency(48 * 256, 44100), 194);
  EXPECT_EQ(IRQ_LATCH[5], 0x42);
  EXPECT_EQ(IRQ_LATCH[15], 0x47);
  EXPECT_EQ(IRQ_LATCH[4], 0);
}

// The period table holds 109,568 * 2^(-k / 192); a note's period sounds at
// the frequency of the same note's linear pitch (within the register's step
// of 2, or 2 cents), at every mixing rate, and periods past the limits are
// clamped.
TEST(GusTables, PeriodsSoundAtTheirNotesFrequencies) {
  // There are 192 entries per octave, 16 per semitone. k = 0 is the top period, 109,568.
  for (int k = 0; k < 192; ++k)
    EXPECT_EQ(AMIGA_PERIOD[k], uint32_t(std::lrint(109568.0 * std::pow(2.0, -k / 192.0)))) << k;
  for (uint32_t rate : {44100u, 30870u, 19293u}) {
    for (int key = 0; key < 96; key += 7) {
      // key × 16 mod 192 picks the note inside its octave, and the shift halves the period once
      // per octave. Key 48 gives index 0 shifted by 4, that is 109568 / 16 = 6848, the period
      // checked against 194 below.
      const int32_t period = int32_t(AMIGA_PERIOD[(key * 16) % 192] >> (key / 12));
      const int linear = gus_frequency(key * 256, rate);  // high notes: 2 cents for the short periods
      // A tolerance of linear / 800 is about 2.2 cents. It takes over from the fixed step of 2
      // once the register value exceeds 1600.
      EXPECT_NEAR(gus_frequency_period(period, rate), linear, std::max(2, linear / 800)) << key << " at " << rate;
    }
  }
  EXPECT_EQ(gus_frequency_period(6848, 44100), 194);
  EXPECT_EQ(gus_frequency_period(1, 44100), gus_frequency_period(XM_PERIOD_MIN, 44100));
  EXPECT_EQ(gus_frequency_period(1 << 30, 44100), gus_frequency_period(XM_PERIOD_SLIDE_MAX, 44100));
}

TEST(GusTables, TimerCountForEveryTempo) {
  // The expected counts fit 256 minus floor(7812.5 / bpm): 125 gives 62, 250 gives 31, 255 gives
  // 30, 61 gives 128 and 32 gives 244. Tempo 0 gets the same count as 32.
  EXPECT_EQ(gus_timer_count(125), 0xC2) << "62 units, 19.84 ms";
  EXPECT_EQ(gus_timer_count(250), 256 - 31);
  EXPECT_EQ(gus_timer_count(255), 256 - 30);
  // Below 62 the wider division still fits the count register.
  EXPECT_EQ(gus_timer_count(61), 256 - 128);
  EXPECT_EQ(gus_timer_count(32), 256 - 244);
  EXPECT_EQ(gus_timer_count(0), 256 - 244);
}

// --- the front end -------------------------------------------------------------

struct PortLog {
  int accesses = 0;
};
// This is a global so the capture-free lambdas below can count into it.
PortLog port_log;

TEST_F(GusTest, BadUltrasndFailsTheStartWithoutTouchingTheCard) {
  card_remove();
  port_log = PortLog{};
  PortDevice spy;
  spy.in8 = [](uint16_t) -> uint8_t { ++port_log.accesses; return 0xFF; };
  spy.out8 = [](uint16_t, uint8_t) { ++port_log.accesses; };
  spy.in16 = [](uint16_t) -> uint16_t { ++port_log.accesses; return 0xFFFF; };
  spy.out16 = [](uint16_t, uint16_t) { ++port_log.accesses; };
  // The spy covers ports 0x200 to 0x37F, so any port access by the failed start or either stop
  // raises the count.
  machine_map_ports(0x200, 0x37F, spy);
  setenv("ULTRASND", "220,1,1,16,5", 1);
  EXPECT_FALSE(music_start(record(small_module())));
  EXPECT_EQ(console_, std::string(BANNER) + "Correct ULTRASND variable not found.\r\n");
  music_stop();
  // A second stop after a failed start must touch no port either.
  music_stop();
  EXPECT_EQ(port_log.accesses, 0);
  machine_unmap_ports(0x200, 0x37F);
}

TEST_F(GusTest, NoCardMeansAZeroMemoryLineAndAFailedStart) {
  card_remove();
  setenv("ULTRASND", "220,1,1,11,7", 1);
  EXPECT_FALSE(music_start(record(small_module())));
  EXPECT_EQ(last_error, ERR_CARD_MEMORY);
  EXPECT_EQ(console_, std::string(BANNER) + "Found ULTRASND variable. Port 220h, interrupt 11\r\n" +
                          "Found GUS with 0000 K RAM onboard\r\n");
}

int ticks = 0;
void counting_tick() {
  // The count is taken before the player tick, so every timer interrupt that reaches the hook is
  // counted.
  ++ticks;
  xm_tick();
}

TEST_F(GusTest, StartedMusicTicksOnTheCardTimerAndStopsCleanly) {
  testmod::Module m = small_module(4, 6, 125);
  m.patterns[0].at(0, 0, 4) = {49, 1, 0, 0, 0};     // C-4 on channel 0
  m.patterns[0].at(2, 3, 4) = {0, 0, 0, 7, 0x05};   // sync 5 on row 2
  m.patterns[0].at(4, 2, 4) = {0, 0, 0, 0xF, 250};  // 250 BPM from row 4
  ASSERT_TRUE(music_start(record(m)));
  EXPECT_EQ(console_, std::string(BANNER) + "Found GUS with 1024 K RAM onboard\r\n");
  EXPECT_EQ(music_running, 1);
  ticks = 0;
  tick_hook = counting_tick;
  // Row 2 starts with tick 13, at the 13th interrupt: 13 x 19.84 ms.
  std::vector<float> out(2);
  uint64_t start = card_sample_clock();
  while (music_sync == 0 && card_sample_clock() - start < 44100) card_render(out.data(), 1);
  EXPECT_EQ(music_sync.load(), 5);
  // 13 × 0.01984 × 44100 = 11374.27, so 11376 samples are expected.
  EXPECT_EQ(card_sample_clock() - start, uint64_t(std::ceil(13 * 0.01984 * 44100)) + 1);
  EXPECT_EQ(card_voice(0).control & 3, 0) << "the note plays";
  // Rows 4 on at 250 BPM: twice the tick rate.
  std::vector<float> second(44100 * 2);
  // This second is discarded. It carries the song past row 4, where the tempo switches to 250 BPM,
  // before ticks are counted.
  card_render(second.data(), 44100);
  int before = ticks;
  card_render(second.data(), 44100);
  // At 250 BPM a tick takes 9.92 ms, and 1 / 0.00992 gives 100.8 ticks a second.
  EXPECT_NEAR(ticks - before, 100.8, 1.0) << "ticks in one second at 250 BPM (9.92 ms each)";
  float peak = 0;
  for (float s : second) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.01f) << "sound comes out";

  music_stop();
  before = ticks;
  card_render(second.data(), 44100);
  EXPECT_EQ(ticks, before) << "no tick after the stop";
  // After the stop, all 32 card voices have both low control bits set, the stopped state that init
  // also leaves.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(card_voice(i).control & 3, 3) << i;
  EXPECT_EQ(irq_is_masked(gus_state().irq), 0xFF);
  EXPECT_EQ(xm_player_state().module, nullptr);
}

}  // namespace
