// PLATTEST.EXE: the DOS platform on a DOS machine (DOSBox), one line per
// check and a closing line. Files through DOS and the transfer buffer, the
// console, the environment, the BIOS data area, the timer's channel 0, and
// the deterministic mode's sound: MINDS.XM (a host file here) played by the
// emulated card for PLATTEST_FRAMES presents, its hashes written to
// SOUND.TXT, whose sound columns must equal the native headless run's.
//   PLATTEST [FRAMES]   (run with ULTRASND=240,5,5,11,11 set; 600 frames
//                        unless given)
#include <charconv>
#include <cstdint>
#include <cstring>

#include "dos/extender/dos_extender.h"
#include "dos/platform/deterministic.h"
#include "dos/platform/dos_platform.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "music/music.h"
#include "platform/platform.h"

namespace {

uint32_t frames_to_play = 600;
constexpr uint16_t X87_CONTROL = 0x027F;  // as dos_main sets it

int failures = 0;

void say(const char* text) { platform_console_write(text, std::strlen(text)); }

void say_number(uint32_t v) {
  char out[10];
  platform_console_write(out, size_t(std::to_chars(out, out + sizeof out, v).ptr - out));
}

void check(bool ok, const char* what) {
  say(ok ? "ok   " : "FAIL ");
  say(what);
  say("\r\n");
  if (!ok) ++failures;
}

// A file larger than the transfer buffer, so that reads and writes go in
// pieces; its bytes are not all text (a '$' among them).
void files() {
  constexpr uint32_t SIZE = 3 * DOS_TRANSFER_BYTES + 1234;
  uint8_t* out = static_cast<uint8_t*>(mem_alloc(SIZE));
  uint8_t* in = static_cast<uint8_t*>(mem_alloc_zeroed(SIZE));
  for (uint32_t i = 0; i < SIZE; ++i) out[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  int32_t h = platform_file_create("PT.BIN", true);
  check(h >= 0, "create PT.BIN");
  uint16_t handle = static_cast<uint16_t>(h);
  check(platform_file_write(handle, out, SIZE), "write 50,386 bytes in pieces");
  uint32_t pos = 0;
  check(platform_file_seek(handle, 2, 0, &pos) && pos == SIZE, "seek to the end gives the size");
  check(platform_file_seek(handle, 0, 0, &pos) && pos == 0, "seek to the start");
  check(platform_file_read(handle, in, SIZE) && std::memcmp(in, out, SIZE) == 0, "read back the same bytes");
  check(platform_file_seek(handle, 1, -10, &pos) && pos == SIZE - 10, "seek back from the current position");
  std::memset(in, 0, 20);
  check(platform_file_read(handle, in, 20) && std::memcmp(in, out + SIZE - 10, 10) == 0,
        "a read past the end gives what there is");
  check(platform_file_close(handle), "close");
  check(platform_file_create("PT.BIN", false) < 0, "create without replacing refuses an existing file");
  check(platform_file_open("NO_SUCH.FIL", 0) < 0, "open of a missing file fails");
  h = platform_file_open("PT.BIN", 0);
  check(h >= 0 && platform_file_read(static_cast<uint16_t>(h), in, 100) && std::memcmp(in, out, 100) == 0,
        "open for reading and read");
  if (h >= 0) platform_file_close(static_cast<uint16_t>(h));
  mem_free(in);
  mem_free(out);
}

void environment_and_memory() {
  say("the console takes a $ and goes on\r\n");
  const char* v = platform_getenv("ULTRASND");
  check(v != nullptr && std::strcmp(v, "240,5,5,11,11") == 0, "ULTRASND from the environment");
  check(platform_getenv("ULTRASN") == nullptr && platform_getenv("NO_SUCH_NAME") == nullptr,
        "names not set (or only a prefix of one) are not found");
  check(*platform_linear_ptr(0x449) == 3, "BIOS data area: text mode 3");
  uint8_t* low = static_cast<uint8_t*>(mem_alloc_low(16));
  check(low != nullptr && platform_linear_address(low) < 0x100000 && platform_linear_ptr(platform_linear_address(low)) == low,
        "a low block's linear address lies below 1 MiB and maps back");
  mem_free(low);
}

void timer() {
  const uint16_t period = measure_refresh_period();
  say("refresh period: ");
  say_number(period);
  say(" timer clocks\r\n");
  // 70 Hz text mode: 17,045; anything from 50 to 80 Hz is a display.
  check(period > 14914 && period < 23864, "the refresh period is a display's");
  timer_set_count(17045);
  uint16_t a = timer_read_count();
  uint16_t b = timer_read_count();
  check(a >= 1 && a <= 17045 && b >= 1 && b <= 17045, "the counter stays within its period");
  timer_restore_default();
}

void deterministic_sound() {
  DeterministicOptions options{"SOUND.TXT", 0};
  check(dos_deterministic_start(options), "deterministic mode with the emulated card");
  file_source = FILE_SOURCE_HOST;
  const bool started = music_start("MINDS.XM");
  check(started, "the music starts from MINDS.XM on the emulated card");
  if (started) {
    for (uint32_t i = 0; i < frames_to_play; ++i) dos_deterministic_present(0);
  }
  music_stop();
  dos_deterministic_finish();
  say("SOUND.TXT written for ");
  say_number(frames_to_play);
  say(" frames\r\n");
}

// The command line's number, if it has one (PSP offset 0x80: its length,
// then its text).
void read_frames() {
  const uint8_t* psp = static_cast<const uint8_t*>(linear_ptr(extender_psp_linear()));
  uint32_t v = 0;
  bool any = false;
  for (int i = 0; i < psp[0x80] && i < 126; ++i) {
    const uint8_t c = psp[0x81 + i];
    if (c >= '0' && c <= '9' && v < 1000000) {
      v = v * 10 + uint32_t(c - '0');
      any = true;
    }
  }
  if (any && v > 0) frames_to_play = v;
}

}  // namespace

extern "C" void dos_main() {
  __asm__ volatile("fldcw %0" : : "m"(X87_CONTROL));
  if (!dos_transfer_init()) {
    say("PLATTEST: no low memory for the transfer buffer\r\n");
    return;
  }
  read_frames();
  files();
  environment_and_memory();
  timer();
  deterministic_sound();
  if (failures == 0) {
    say("PLATTEST: all checks passed\r\n");
  } else {
    say("PLATTEST: ");
    say_number(uint32_t(failures));
    say(" checks failed\r\n");
  }
}
