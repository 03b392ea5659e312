// The card model through its ports: the voice mixer's walk through card
// memory (one-shot, forward loop, ping-pong, 8- and 16-bit), its levels, and
// timer 2's interrupt at the exact output sample where a period ends.
#include <cmath>
#include <random>

#include "host/pc/gf1_mix.h"
#include "tests/sound/sound_fixture.h"

namespace {

constexpr uint32_t BASE = 0x1000;
constexpr float UNIT8 = CARD_OUTPUT_GAIN / 128.0f;  // one 8-bit step at full volume, hard left

class CardTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    card_running();
    card_set_ramp(0);  // these tests follow the voice walk sample by sample
    // A ramp: byte i holds i, so a sample's value names its position.
    for (uint32_t i = 0; i < 100; ++i) poke(BASE + i, static_cast<uint8_t>(i));
  }
  // Left channel in units of sample value.
  static std::vector<float> left_values(const std::vector<float>& out, size_t n) {
    std::vector<float> v;
    for (size_t i = 0; i < n; ++i) v.push_back(out[2 * i] / UNIT8);
    return v;
  }
};

struct LoopCase {
  const char* name;
  uint8_t mode;
  std::vector<float> positions;  // sample positions of the first outputs
};

TEST_F(CardTest, VoiceWalksOneShotForwardAndPingPongLoops) {
  // Start at 40, five samples per output sample, loop from 16 to 48.
  const LoopCase cases[] = {
      {"one-shot stops at the last byte", 0x00, {40, 45, 50, 55, 60, 0, 0, 0}},
      {"forward loop jumps back by the loop length", 0x08, {40, 45, 18, 23, 28, 33, 38, 43, 16, 21}},
      {"ping-pong turns at both ends", 0x18, {40, 45, 46, 41, 36, 31, 26, 21, 16, 21, 26, 31}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t loop_end = c.mode == 0 ? BASE + 63 : BASE + 48;
    start_voice(0, c.mode, BASE + 40, BASE + 16, loop_end, 5 * 1024);
    std::vector<float> got = left_values(render(c.positions.size()), c.positions.size());
    EXPECT_EQ(got, c.positions);
  }
  CardVoiceState v = card_voice(0);
  EXPECT_EQ(v.control & 0x40, 0) << "turned forward again at 16";
  EXPECT_EQ(v.position, int64_t(BASE + 36) * 1024);
}

TEST_F(CardTest, OneShotVoiceStopsAtItsEndAndStaysSilent) {
  start_voice(0, 0x00, BASE + 50, BASE + 50, BASE + 63, 5 * 1024);
  std::vector<float> out = render(100);
  CardVoiceState v = card_voice(0);
  EXPECT_EQ(v.control & 0x01, 0x01);
  EXPECT_EQ(v.position, int64_t(BASE + 63) * 1024);
  for (size_t i = 3; i < 100; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
}

TEST_F(CardTest, FractionalStepsInterpolateLinearly) {
  // Half a sample per output over the ramp: 40, 40.5, 41 ... and a third.
  start_voice(0, 0x08, BASE + 40, BASE, BASE + 90, 512);
  std::vector<float> half = left_values(render(5), 5);
  EXPECT_EQ(half, (std::vector<float>{40, 40.5f, 41, 41.5f, 42}));
  start_voice(1, 0x08, BASE + 10, BASE, BASE + 90, 256);
  select_voice(0);
  reg8(0x00, 3);
  std::vector<float> quarter = left_values(render(4), 4);
  EXPECT_EQ(quarter, (std::vector<float>{10, 10.25f, 10.5f, 10.75f}));
}

TEST_F(CardTest, SixteenBitVoicesReadTheBankHalvedForm) {
  // Samples at byte 0x40010 of bank 1: the voice addresses them as 0x40008.
  const int16_t values[] = {1000, -2000, 3000, -4000, 5000};
  for (int i = 0; i < 5; ++i) {
    poke(0x40010 + 2 * i, static_cast<uint8_t>(values[i] & 0xFF));
    poke(0x40011 + 2 * i, static_cast<uint8_t>((values[i] >> 8) & 0xFF));
  }
  start_voice(0, 0x04 | 0x08, 0x40008, 0x40008, 0x4000C, 1024);
  std::vector<float> out = render(6);
  const float unit16 = CARD_OUTPUT_GAIN / 32768.0f;
  const float expected[] = {1000, -2000, 3000, -4000, 1000, -2000};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[2 * i] / unit16, expected[i]) << i;
}

TEST_F(CardTest, VolumeIsLogarithmicAndPanningKeepsPower) {
  struct Case {
    uint16_t volume;
    uint8_t pan;
    float left, right;  // per unit of sample value
  };
  const float s = UNIT8;
  const Case cases[] = {
      {0xF000, 0, s, 0},              // full volume, hard left
      {0xE000, 0, s / 2, 0},          // one exponent step: half the amplitude
      {0xE800, 0, s * 0.75f, 0},      // mantissa 0x80: 1.5 x 2^-1
      {0xF000, 15, 0, s},             // hard right
      {0x1000, 0, s / 16384.0f, 0},   // the lowest audible octave
      {0x0A00, 0, 0, 0},              // below it, the silent floor (volume 0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    start_voice(0, 0x08, BASE + 50, BASE + 50, BASE + 51, 0, c.pan, c.volume);  // frozen on value 50
    std::vector<float> out = render(1);
    EXPECT_FLOAT_EQ(out[0], 50 * c.left);
    EXPECT_NEAR(out[1], 50 * c.right, 1e-9);
  }
  start_voice(0, 0x08, BASE + 50, BASE + 50, BASE + 51, 0, 7);
  std::vector<float> mid = render(1);
  EXPECT_NEAR(std::hypot(mid[0], mid[1]), 50 * s, 1e-6) << "constant power";
  EXPECT_GT(mid[0], mid[1]) << "position 7 leans left of centre";
}

TEST_F(CardTest, OutputOffOrVoicesBeyondTheActiveCountAreSilentButTimeRuns) {
  start_voice(20, 0x08, BASE + 40, BASE, BASE + 90, 1024);  // voice 20 of 14 active
  std::vector<float> out = render(4);
  EXPECT_EQ(out[0], 0.0f);
  start_voice(0, 0x08, BASE + 40, BASE, BASE + 90, 1024);
  port_out8(0x220, 0x0B);  // line output off
  out = render(4);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(card_voice(0).position, int64_t(BASE + 44) * 1024) << "the voice still moves";
}

// Volume ramps: a voice's gain never jumps. Every change of volume, a start
// and a stop (with or without a new note at once) move the output in even
// steps of at most 1/128 of the change; the registers read back at once.
class CardRampTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    card_set_ramp(CARD_RAMP_SAMPLES);
  }
  // A voice frozen on byte `value` (a one-sample loop, no movement).
  static void hold(uint8_t voice, uint32_t value, uint16_t volume = 0xF000) {
    start_voice(voice, 0x08, BASE + value, BASE + value, BASE + value + 1, 0, 0, volume);
  }
};

TEST_F(CardRampTest, ChangesOfVolumeStartsAndStopsAreRampedOverTheRampLength) {
  struct Case {
    const char* name;
    bool sounding_before;   // voice 0 holds 50 at full volume, ramped in
    void (*change)();       // register writes at the measured sample
    float level_after;      // left output in sample-value units once the ramp is over
    bool stopped_after;     // voice 0's control reads stopped
  };
  const Case cases[] = {
      {"start from silence", false, [] { hold(0, 50); }, 50, false},
      {"volume halves", true, [] { select_voice(0); reg16(0x09, 0xE000); }, 25, false},
      {"volume to the silent floor", true, [] { select_voice(0); reg16(0x09, 0x0A00); }, 0, false},
      {"pan hard right", true, [] { select_voice(0); reg8(0x0C, 15); }, 0, false},
      {"stop", true, [] { select_voice(0); reg8(0x00, 3); }, 0, true},
      {"new note at once: 50 fades while 90 rises", true, [] { hold(0, 90); }, 90, false},
      {"new position while running", true,
       [] {
         select_voice(0);
         address(0x0A, BASE + 10);
         address(0x02, BASE + 10);
         address(0x04, BASE + 11);
       },
       10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card_running();
    if (c.sounding_before) {
      hold(0, 50);
      (void)render(2 * CARD_RAMP_SAMPLES);
    }
    std::vector<float> before = left_values(render(1), 1);
    c.change();
    EXPECT_EQ((card_voice(0).control & 3) == 3, c.stopped_after) << "registers act at once";
    const size_t n = 3 * CARD_RAMP_SAMPLES;
    std::vector<float> out = left_values(render(n), n);
    float largest_step = std::fabs(out[0] - before[0]);
    for (size_t i = 1; i < n; ++i) largest_step = std::max(largest_step, std::fabs(out[i] - out[i - 1]));
    const float change = std::max(std::fabs(c.level_after - before[0]), 50.0f);
    EXPECT_LE(largest_step, change / CARD_RAMP_SAMPLES * 1.01f);
    EXPECT_NE(out[CARD_RAMP_SAMPLES / 2], c.level_after) << "still on its way half-way through";
    EXPECT_NEAR(out[CARD_RAMP_SAMPLES], c.level_after, 1e-4) << "there after the ramp";
    EXPECT_NEAR(out[n - 1], c.level_after, 1e-4);
  }
}

// A sound that stops leaves no trace once its tail has faded, and a voice
// that ends its one-shot sample on its own simply ends.
TEST_F(CardRampTest, TailsEndAndOneShotsNeedNone) {
  hold(0, 50);
  (void)render(2 * CARD_RAMP_SAMPLES);
  select_voice(0);
  reg8(0x00, 3);
  std::vector<float> out = render(CARD_RAMP_SAMPLES + 10);
  for (size_t i = CARD_RAMP_SAMPLES; i < CARD_RAMP_SAMPLES + 10; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
  card_running();
  start_voice(1, 0x00, BASE + 50, BASE + 50, BASE + 63, 5 * 1024);
  out = render(100);
  EXPECT_EQ(card_voice(1).control & 1, 1);
  for (size_t i = 3; i < 100; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
}

// The packed mixing loops (the one the processor runs, and SSE2) against the
// scalar reference, over random spans.
TEST(CardMixSpan, PackedLoopMatchesTheScalarReferenceExactly) {
  std::vector<uint8_t> memory(GF1_MAX_MEMORY + 16);
  std::mt19937 rng(7);
  for (uint8_t& b : memory) b = static_cast<uint8_t>(rng());
  // Any step, then steps of up to two samples (the packed loop's shuffle),
  // then those near the ends of card memory and of 16-bit banks.
  for (int trial = 0; trial < 600; ++trial) {
    MixSpan s{};
    s.memory = memory.data();
    s.sixteen = trial % 2 == 1;
    const uint32_t largest = trial < 200 ? 20000 : 2100;
    s.step = int64_t(rng() % largest) * (trial % 3 == 0 ? -1 : 1);
    size_t n = 1 + rng() % 300;
    int64_t room = int64_t(n + 1) * largest;
    s.position = room + int64_t(rng() % uint32_t((int64_t(1) << 30) - 2 * room));
    if (trial >= 400) {
      // Up to 40 samples before a bank's end (16-bit) or memory's end (8-bit).
      int64_t end = s.sixteen ? (int64_t(rng() % 4) << 28) + (int64_t(0x1FFFF) << 10) : int64_t(1) << 30;
      s.position = end - int64_t(rng() % 40960) - (s.step > 0 ? int64_t(n + 1) * s.step : 0);
    }
    s.gain_left = 0.001f * float(rng() % 1000);
    s.gain_right = 0.001f * float(rng() % 1000);
    std::vector<float> l1(n, 0.25f), r1(n, -0.5f), l2 = l1, r2 = r1, l3 = l1, r3 = r1;
    gf1_mix_span(s, l1.data(), r1.data(), n);
    gf1_mix_span_reference(s, l2.data(), r2.data(), n);
    gf1_mix_span_sse2(s, l3.data(), r3.data(), n);
    ASSERT_EQ(l1, l2) << trial;
    ASSERT_EQ(r1, r2) << trial;
    ASSERT_EQ(l3, l2) << trial;
    ASSERT_EQ(r3, r2) << trial;
  }
}

// --- timer 2 ---------------------------------------------------------------

std::vector<uint64_t> interrupts;

void timer_handler() {
  interrupts.push_back(card_sample_clock());
  port_out8(0x323, 0x45);
  port_out8(0x325, 0);  // acknowledge
  port_out8(0x325, 8);
}

class CardTimerTest : public CardTest {
 protected:
  void start_timer(uint8_t units, uint8_t active_voices) {
    interrupts.clear();
    port_out8(0x228, 4);
    port_out8(0x229, 0);  // timer stopped,
    reg8(0x45, 0);        // its interrupt acknowledged
    reg8(0x0E, static_cast<uint8_t>(0xC0 + active_voices - 1));
    port_out8(0x220, 0x4B);
    port_out8(0x22B, 0x45);  // interrupt latch: line 11
    irq_hook(11, timer_handler);
    irq_set_masked(11, 0x00);
    reg8(0x47, static_cast<uint8_t>(256 - units));
    reg8(0x45, 8);
    port_out8(0x228, 4);
    port_out8(0x229, 2);
  }
  void render_in_chunks(size_t total, size_t chunk) {
    std::vector<float> out(chunk * 2);
    for (size_t done = 0; done < total; done += chunk) card_render(out.data(), std::min(chunk, total - done));
  }
};

TEST_F(CardTimerTest, InterruptComesAtTheSampleWhereEachPeriodEnds) {
  struct Case {
    uint8_t units;   // 320 microseconds each
    uint8_t voices;  // sets the mixing rate
  };
  const Case cases[] = {{62, 14}, {31, 14}, {62, 26}, {244, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.units) << " units, " << int(c.voices) << " voices");
    start_timer(c.units, c.voices);
    uint64_t rate = card_mix_rate();
    render_in_chunks(size_t(rate * 2), 1000);
    // Period k ends at k * units * 320 us; the interrupt runs before the
    // first sample at or after that time.
    ASSERT_GE(interrupts.size(), 8u);
    uint64_t start = interrupts[0] - (uint64_t(c.units) * 320 * rate + 999999) / 1000000;
    for (size_t k = 0; k < interrupts.size(); ++k) {
      uint64_t due = (uint64_t(k + 1) * c.units * 320 * rate + 999999) / 1000000;
      ASSERT_EQ(interrupts[k] - start, due) << "interrupt " << k;
    }
    EXPECT_EQ(interrupts.size(), size_t(2 * 1000000 / (c.units * 320)));
    irq_unhook(11);
  }
}

TEST_F(CardTimerTest, TickTimesDoNotDependOnHowTheOutputIsPulled) {
  start_timer(62, 14);
  render_in_chunks(44100, 1);
  std::vector<uint64_t> one_by_one = interrupts;
  card_install(0x220);
  card_running();
  start_timer(62, 14);
  render_in_chunks(44100, 4096);
  EXPECT_EQ(interrupts, one_by_one);
  EXPECT_EQ(one_by_one.front(), 875u);  // 19.84 ms at 44,100 Hz
}

TEST_F(CardTimerTest, NoInterruptWithoutAnAcknowledgeOrALine) {
  start_timer(62, 14);
  irq_hook(11, [] { interrupts.push_back(card_sample_clock()); });  // never acknowledges
  render_in_chunks(44100, 512);
  EXPECT_EQ(interrupts.size(), 1u);
  start_timer(62, 14);
  port_out8(0x22B, 0x40);  // latch without a line
  render_in_chunks(44100, 512);
  EXPECT_TRUE(interrupts.empty());
}

}  // namespace
