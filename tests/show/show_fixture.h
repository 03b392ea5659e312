// The program's records, headless display and sound card, as the show runs
// them, for tests that drive the show inside their own process. Each opening
// starts a fresh run: no hook of an earlier test is called, the headless
// clock starts again at the first frame and the card's memory is empty.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tools/headless_show.h"

inline void open_headless_machine() {
  std::string why;
  ASSERT_TRUE(headless_show_open(60, 1, &why)) << why;
}
