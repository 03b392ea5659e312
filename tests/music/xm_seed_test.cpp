// The fuzz target's seed modules: each loads and plays. With XM_SEED_CORPUS
// set to a directory, they are written there (tests/fuzz/corpus/xm_load/ holds
// the committed copy).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/music/xm_fixture.h"

namespace {

// Pairs the corpus file's base name (written as name + ".xm") with the module it serializes; the
// five names in seeds() are distinct, so no file overwrites another.
struct Seed {
  const char* name;
  XmModule module;
};

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  out.push_back({"busy4", busy_module(4, 2, 16)});

  // Every effect number with a parameter, and the volume column's ranges.
  XmModule effects = one_pattern_module(2, 48, 3);
  for (uint8_t e = 0; e < 36; ++e) {
    // Row e gets effect number e, note 1 + 2e, volume column 0x10 + 6e and a parameter with both
    // nibbles equal to e mod 16; for e = 35 that is note 71, volume 0xE2 and parameter 0x33.
    effects.cell(0, e, 0) = {uint8_t(1 + e * 2), 1, uint8_t(0x10 + e * 6), e, uint8_t(0x11 * (e % 16))};
  }
  // Channel 1 of rows 32 to 47 walks the sixteen E sub-commands, each with parameter 2, next to
  // the rows that channel 0 already fills.
  for (uint8_t s = 0; s < 16; ++s) effects.cell(0, 32 + s, 1) = {49, 1, 0, 0x0E, uint8_t(s << 4 | 2)};
  out.push_back({"effects", effects});

  // Flow: jumps, breaks, loops and delays across three positions.
  XmModule flow = one_pattern_module(3, 8, 2);
  flow.patterns.resize(3);
  flow.patterns[1].rows = 4;
  flow.patterns[2].rows = 16;
  flow.song_length = 4;
  flow.restart = 1;
  const uint8_t order[] = {0, 2, 1, 2};
  // Pattern 2 sits at order positions 1 and 3, so the same pattern is reached twice and the
  // restart position 1 lands on it again.
  std::copy(order, order + 4, flow.order);
  flow.cell(0, 1, 0) = {49, 1, 0, 0x0E, 0x60};
  flow.cell(0, 3, 0) = {0, 0, 0, 0x0E, 0x62};
  flow.cell(0, 4, 1) = {0, 0, 0, 0x0E, 0xE1};
  flow.cell(0, 5, 2) = {0, 0, 0, 0x07, 0x05};
  flow.cell(2, 2, 1) = {0, 0, 0, 0x0D, 0x02};
  flow.cell(1, 3, 2) = {0, 0, 0, 0x0B, 0x03};
  flow.cell(2, 9, 0) = {0, 0, 0, 0x0F, 0x00};
  out.push_back({"flow", flow});

  // 16-bit and ping-pong samples, a shared sample, an empty one, envelopes.
  XmModule wide = busy_module(8, 1, 8);
  XmInstrument shared;
  shared.samples.resize(3);
  shared.samples[0].values = {0, 1000, -1000, 30000, -30000, 5};
  shared.samples[0].sixteen_bit = true;
  shared.samples[0].loop_type = 2;
  shared.samples[0].loop_start = 2;
  shared.samples[0].loop_length = 6;
  shared.samples[2].values = {1, 2, 3, 4, 5, 6, 7, 8};
  // Keys cycle through samples 0, 1 and 2, so every third key maps to sample 1, which has no
  // values.
  for (int k = 0; k < 96; ++k) shared.key_map[k] = uint8_t(k % 3);
  shared.volume.points = {{0, 64}, {4, 0}};
  shared.volume.type = ENV_ON;
  wide.instruments.push_back(shared);
  wide.instruments.push_back(XmInstrument{});
  wide.cell(0, 0, 0) = {49, 5, 0, 0, 0};
  wide.cell(0, 1, 0) = {50, 6, 0, 0, 0};
  out.push_back({"samples", wide});

  out.push_back({"channels32", busy_module(32, 1, 4)});
  return out;
}

TEST_F(XmTest, SeedModulesLoadAndPlay) {
  const char* dir = std::getenv("XM_SEED_CORPUS");
  for (const Seed& s : seeds()) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> bytes = build_xm(s.module);
    EXPECT_LT(bytes.size(), 8192u);
    // Resets the card placement before each load, so every seed starts from the same state
    // whatever the previous one left.
    xm_card_placement_reset();
    ASSERT_TRUE(load_bytes(bytes));
    uint32_t sounding = 0;
    // Over 300 ticks no voice may exceed volume 64, and at least one voice on one tick must be
    // audible, so a module that loads but stays silent fails.
    for (const TraceTick& t : ticks(300)) {
      for (uint32_t c = 0; c < t.channel_count; ++c) {
        ASSERT_LE(t.voices[c].volume, 64);
        sounding += t.voices[c].volume > 0;
      }
    }
    EXPECT_GT(sounding, 0u);
    xm_release();
    // Files are written only when the variable is set, and only after the module has loaded and
    // played.
    if (dir) {
      std::string path = std::string(dir) + "/" + s.name + ".xm";
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace
