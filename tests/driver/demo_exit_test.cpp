// The single exit path, run in a child process because it ends the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/audio_output.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/runtime.h"
#include "tools/record_image.h"

namespace {

// Collects the console output inside the death-test child. It is global so the captureless lambdas
// below can reach it.
std::string console;

// Sets up a machine whose console output is written to stderr at exit, where
// the death-test matcher sees it.
void machine_with(const VbeAdapter& adapter) {
  machine_init();
  machine_set_time_source(TimeSource::Virtual);
  vbe_install(adapter);
  keyboard_install();
  card_install(card_port_from_environment());
  // Points the record reader at the program's own image, which records_with_a_broken_scene may
  // replace.
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  machine_capture_console([](const char* t, size_t n) { console.append(t, n); });
  // Runs as the process leaves. It writes the captured text with CR and LF spelled out, so the
  // patterns can match line ends exactly, including the closing line's LF before CR.
  host_on_exit([] {
    std::string shown;
    for (char c : console) shown += c == '\r' ? std::string("<CR>") : c == '\n' ? std::string("<LF>") : std::string(1, c);
    std::fputs(shown.c_str(), stderr);
  });
}

// Version 0x0102 is VBE 1.2. The expected output puts the VESA error after the closing line, and
// the exit code is still 0.
TEST(DemoExitDeathTest, WithoutVbe2TheClosingLineComesBeforeTheVesaLine) {
  EXPECT_EXIT(
      {
        VbeAdapter a = vbe_default_adapter();
        a.version = 0x0102;
        machine_with(a);
        demo_main();
      },
      ::testing::ExitedWithCode(0),
      "^Display System 32bpp v0.9 by Vask / Kestrinavo<CR><LF>"
      "Thank you for watching another ZOT production \\(party ver\\.\\)\\.<LF><CR>"
      "VESA error: VESA 2\\.0\\+ not found!<CR><LF>$");
}

TEST(DemoExitDeathTest, NoRoomForTheTexturesPrintsOnlyTheClosingLine) {
  // Takes fixed chunks until each heap's largest free block is smaller than its chunk, so neither
  // heap can hold the textures.
  EXPECT_EXIT(
      {
        machine_with(vbe_default_adapter());
        // Leave less than the 1,835,008 bytes of textures in either heap.
        while (mem_largest_free_high() > 1000000) mem_alloc(1000000);
        while (mem_largest_free_low() > 100000) mem_alloc_low(100000);
        demo_main();
      },
      ::testing::ExitedWithCode(0),
      "^Thank you for watching another ZOT production \\(party ver\\.\\)\\.<LF><CR>$");
}

// An Escape queued before the start lets the start-up lines print, then only the closing line
// follows. The ^ and $ anchors allow nothing else.
TEST(DemoExitDeathTest, EscapeLeavesWithTheClosingLineOnly) {
  EXPECT_EXIT(
      {
        machine_with(vbe_default_adapter());
        keyboard_push(SCAN_ESCAPE);
        demo_main();
      },
      ::testing::ExitedWithCode(0),
      "^Display System 32bpp v0.9 by Vask / Kestrinavo<CR><LF>"
      "Fasttracker XM player v1.91 by Vask / Kestrinavo<CR><LF>"
      "Found GUS with 1024 K RAM onboard<CR><LF>"
      "Thank you for watching another ZOT production \\(party ver\\.\\)\\.<LF><CR>$");
}

// The pattern has no ^, so lines before the player line are not checked. The memory size is
// printed zero-padded to four digits.
TEST(DemoExitDeathTest, ACardWithoutMemoryEndsTheStartAfterItsLine) {
  EXPECT_EXIT(
      {
        machine_with(vbe_default_adapter());
        card_install(card_port_from_environment(), 0);  // a card without memory
        demo_main();
      },
      ::testing::ExitedWithCode(0),
      "Fasttracker XM player v1.91 by Vask / Kestrinavo<CR><LF>"
      "Found GUS with 0000 K RAM onboard<CR><LF>"
      "Thank you for watching another ZOT production \\(party ver\\.\\)\\.<LF><CR>$");
}

// The program's records with "1.3ds" replaced by bytes that are no 3DS file.
void records_with_a_broken_scene() {
  // Static so the image and the index's name pointers stay valid after return, because
  // records_use_image is handed pointers into them.
  static std::vector<uint8_t> image;
  static std::vector<BuiltRecord> built;
  static std::vector<RecordIndexEntry> index;
  for (uint32_t i = 0; i < g_record_count; ++i) {
    const char* name = g_record_index[i].name;
    const char* field = record_name_field(name);
    std::vector<uint8_t> data(record_data(field), record_data(field) + record_size(field));
    // Only the payload of 1.3ds changes. Every other record is copied byte for byte under its own
    // name and in the same order.
    if (std::string(name) == "1.3ds") data.assign(64, 0x5A);
    append_record(image, built, name, data);
  }
  // Built only after every append, since growing `built` could move the name strings the index
  // points to.
  for (const BuiltRecord& b : built) index.push_back({b.name.c_str(), b.name_offset});
  records_use_image(image.data(), uint32_t(image.size()), index.data(), uint32_t(index.size()));
}

// Any present means the script began, and _Exit(3) then ends the child with a code that
// ExitedWithCode(0) rejects.
TEST(DemoExitDeathTest, ASceneThatFailsToLoadStopsTheMusicAndEndsWithTheClosingLine) {
  EXPECT_EXIT(
      {
        machine_with(vbe_default_adapter());
        records_with_a_broken_scene();
        host_on_present([](uint64_t) { std::_Exit(3); });  // the script must not start
        demo_main();
      },
      ::testing::ExitedWithCode(0),
      "^Display System 32bpp v0.9 by Vask / Kestrinavo<CR><LF>"
      "Fasttracker XM player v1.91 by Vask / Kestrinavo<CR><LF>"
      "Found GUS with 1024 K RAM onboard<CR><LF>"
      "Thank you for watching another ZOT production \\(party ver\\.\\)\\.<LF><CR>$");
}

}  // namespace
