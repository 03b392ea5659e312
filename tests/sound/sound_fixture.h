// Fixture for the sound tests: fresh heaps, the emulated card at a port, the
// console captured, ULTRASND under the test's control, modules served as
// embedded records, and helpers that talk to the card through its ports.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "music/gus.h"
#include "music/music.h"
#include "music/xm_load.h"
#include "music/xm_player.h"
#include "platform/platform.h"
#include "tools/record_image.h"
#include "tools/xm_testmod.h"

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_init();
    machine_set_time_source(TimeSource::Virtual);
    card_install(0x220);
    console_.clear();
    machine_capture_console([this](const char* t, size_t n) { console_.append(t, n); });
    unsetenv("ULTRASND");
    music_running = 0;
    tick_hook = nullptr;
    xm_card_placement_reset();
    xm_player_reset();
    music_sync = 0;
    file_source = FILE_SOURCE_RECORDS;
    high_ = heap_used_bytes(HEAP_HIGH);
    low_ = heap_used_bytes(HEAP_LOW);
  }

  void TearDown() override {
    music_stop();
    EXPECT_EQ(heap_used_bytes(HEAP_HIGH), high_) << "extended heap leaked";
    EXPECT_EQ(heap_used_bytes(HEAP_LOW), low_) << "low heap leaked";
    EXPECT_TRUE(heap_check(HEAP_HIGH, nullptr));
    EXPECT_TRUE(heap_check(HEAP_LOW, nullptr));
    machine_capture_console(nullptr);
    for (uint8_t line = 0; line < 16; ++line) irq_unhook(line);
    card_remove();
    unsetenv("ULTRASND");
    machine_set_environment_block(nullptr);
    music_running = 0;
    file_source = FILE_SOURCE_HOST;
  }

  // Serves `m` as the record "test.xm" and returns its name field.
  const char* record(const testmod::Module& m) {
    image_.clear();
    built_.clear();
    append_record(image_, built_, "test.xm", testmod::write(m));
    index_.clear();
    for (const BuiltRecord& r : built_) index_.push_back({r.name.c_str(), r.name_offset});
    records_use_image(image_.data(), uint32_t(image_.size()), index_.data(), uint32_t(index_.size()));
    return record_name_field("test.xm");
  }

  // Card access through its ports, as software does.
  static void reg8(uint8_t reg, uint8_t v) {
    port_out8(0x323, reg);
    port_out8(0x325, v);
  }
  static void reg16(uint8_t reg, uint16_t v) {
    port_out8(0x323, reg);
    port_out16(0x324, v);
  }
  static void select_voice(uint8_t v) { port_out8(0x322, v); }
  // An address register pair with a card address (A * 512 split in two).
  static void address(uint8_t reg_hi, uint32_t a) {
    reg16(reg_hi, static_cast<uint16_t>(((a << 9) >> 16) & 0x1FFF));
    reg16(static_cast<uint8_t>(reg_hi + 1), static_cast<uint16_t>((a << 9) & 0xFFFF));
  }
  static void poke(uint32_t address, uint8_t v) {
    reg16(0x43, static_cast<uint16_t>(address & 0xFFFF));
    reg8(0x44, static_cast<uint8_t>(address >> 16));
    port_out8(0x327, v);
  }
  // Card running with output on, 14 active voices (44,100 Hz), all stopped.
  static void card_running() {
    reg8(0x4C, 0);
    reg8(0x4C, 7);
    port_out8(0x220, 0x09);
    reg8(0x0E, 0xC0 + 13);
  }
  // Starts voice v: loop addresses, start address, frequency, full volume, pan.
  static void start_voice(uint8_t v, uint8_t mode, uint32_t start, uint32_t loop_start, uint32_t loop_end,
                          uint16_t frequency, uint8_t pan = 0, uint16_t volume = 0xF000) {
    select_voice(v);
    reg8(0x00, 3);
    address(0x02, loop_start);
    address(0x04, loop_end);
    address(0x0A, start);
    reg16(0x01, frequency);
    reg16(0x09, volume);
    reg8(0x0C, pan);
    reg8(0x00, mode);
  }

  std::vector<float> render(size_t frames) {
    std::vector<float> out(frames * 2);
    card_render(out.data(), frames);
    return out;
  }

  std::string console_;

 private:
  std::vector<uint8_t> image_;
  std::vector<BuiltRecord> built_;
  std::vector<RecordIndexEntry> index_;
  uint32_t high_ = 0, low_ = 0;
};

// A module of `channels` channels with one 16-row pattern and one 8-bit
// instrument (a looped square wave) on every key.
inline testmod::Module small_module(int channels = 4, int speed = 6, int bpm = 125) {
  testmod::Module m;
  m.channels = channels;
  m.speed = speed;
  m.bpm = bpm;
  m.orders = {0};
  m.patterns.push_back(testmod::empty_pattern(16, channels));
  testmod::Instrument ins;
  testmod::Sample s;
  for (int i = 0; i < 64; ++i) s.data.push_back(static_cast<int16_t>(i < 32 ? 100 : -100));
  s.loop = 1;
  s.loop_start = 0;
  s.loop_length = 64;
  ins.samples.push_back(s);
  m.instruments.push_back(ins);
  return m;
}
