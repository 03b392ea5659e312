// The program's records, headless display and sound card, as the show runs
// them, for tests that drive the show inside their own process.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "driver/records.h"
#include "host/audio_output.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/video.h"

inline void open_headless_machine() {
  machine_init();
  vbe_install(vbe_default_adapter());
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  std::string why;
  ASSERT_TRUE(video_headless_open(&why)) << why;
  card_install(card_port_from_environment());
  ASSERT_TRUE(audio_open(&why)) << why;
}
