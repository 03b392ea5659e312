// Test fixture for the XM engine: fresh heaps, the module as an embedded
// record, recording card hooks over a model of card memory, and a tick runner
// that plays the output stage's part (clearing voice flags as it would).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "music/xm_channel.h"
#include "music/xm_format.h"
#include "music/xm_load.h"
#include "music/xm_player.h"
#include "music/xm_trace.h"
#include "tests/music/xm_builder.h"
#include "tools/record_image.h"

struct CardUpload {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

struct CardModel {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x100000, 0);
  uint32_t size = 0x100000;
  std::vector<uint32_t> inits;
  std::vector<CardUpload> uploads;
};

inline CardModel& card_model() {
  static CardModel card;
  return card;
}

inline void card_init_recorder(uint32_t channels) { card_model().inits.push_back(channels); }

inline bool card_upload_recorder(uint32_t address, const uint8_t* bytes, uint32_t count) {
  CardModel& c = card_model();
  if (address >= c.size || uint64_t(address) + count > c.size) return false;
  c.uploads.push_back({address, std::vector<uint8_t>(bytes, bytes + count)});
  std::copy(bytes, bytes + count, c.memory.begin() + address);
  return true;
}

class XmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_init();
    file_source = FILE_SOURCE_RECORDS;
    card_model() = CardModel{};
    card_init_hook = card_init_recorder;
    card_upload_hook = card_upload_recorder;
    xm_card_placement = 1;
    xm_card_placement_reset();
    xm_player_reset();
    xm_effect7_is_sync = 1;
    baseline_high_ = heap_used_bytes(HEAP_HIGH);
    baseline_low_ = heap_used_bytes(HEAP_LOW);
  }

  void TearDown() override {
    xm_release();
    xm_effect7_is_sync = 1;
    xm_card_placement = 1;
    EXPECT_EQ(heap_used_bytes(HEAP_HIGH), baseline_high_) << "extended heap leaked";
    EXPECT_EQ(heap_used_bytes(HEAP_LOW), baseline_low_) << "low heap leaked";
    EXPECT_TRUE(heap_check(HEAP_HIGH, nullptr));
    EXPECT_TRUE(heap_check(HEAP_LOW, nullptr));
    file_source = FILE_SOURCE_HOST;
  }

  // Loads `m` as the record "test.xm"; the image lives as long as the test.
  bool load(const XmModule& m) { return load_bytes(build_xm(m)); }

  bool load_bytes(const std::vector<uint8_t>& bytes) {
    image_.clear();
    index_built_.clear();
    append_record(image_, index_built_, "test.xm", bytes);
    index_.clear();
    for (const BuiltRecord& r : index_built_) index_.push_back({r.name.c_str(), r.name_offset});
    records_use_image(image_.data(), uint32_t(image_.size()), index_.data(),
                      uint32_t(index_.size()));
    return xm_load(record_name_field("test.xm"));
  }

  // One tick; returns what the output stage would see, then clears the flags
  // as it does (a temporary pitch leaves VOICE_PITCH for the next tick).
  TraceTick tick() {
    xm_tick();
    TraceTick t;
    xm_trace_capture(&t);
    Voice* v = xm_voices();
    for (uint32_t c = 0; c < XM_MAX_CHANNELS; ++c) {
      v[c].flags = (v[c].flags & VOICE_PITCH_TEMP) ? VOICE_PITCH : 0;
    }
    return t;
  }

  std::vector<TraceTick> ticks(int n) {
    std::vector<TraceTick> out;
    for (int i = 0; i < n; ++i) out.push_back(tick());
    return out;
  }

  PlayerState& ps() { return xm_player_state(); }
  Channel& channel(uint32_t c) { return xm_channels()[c]; }
  Voice& voice(uint32_t c) { return xm_voices()[c]; }

 private:
  std::vector<uint8_t> image_;
  std::vector<BuiltRecord> index_built_;
  std::vector<RecordIndexEntry> index_;
  uint32_t baseline_high_ = 0, baseline_low_ = 0;
};

// A module of `channels` channels, one pattern of `rows` rows, instrument 1
// with one 8-bit sample on every key.
inline XmModule one_pattern_module(uint16_t channels = 4, uint16_t rows = 16,
                                   uint16_t speed = 6) {
  XmModule m;
  m.channels = channels;
  m.speed = speed;
  m.patterns.resize(1);
  m.patterns[0].rows = rows;
  m.instruments.push_back(simple_instrument());
  return m;
}

// Pitch of key index k (note - 1 + relative note) with no finetune.
constexpr int32_t key_pitch(int32_t k) { return k * 256; }
