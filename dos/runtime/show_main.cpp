// The start of the show's 32-bit program: dos_main, entered from the
// extender's pm_entry once the heaps are ready and static constructors have
// run; its command line; the data records behind the load module.
//
// Invariant: the x87 runs at 53-bit precision, rounding to nearest, from the
// first instruction of dos_main on (so double operations round as SSE2's do).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dos/extender/dos_extender.h"
#include "dos/platform/deterministic.h"
#include "dos/platform/dos_platform.h"
#include "dos/platform/realtime.h"
#include "driver/demo.h"
#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "platform/platform.h"

namespace {

// Round to nearest, 53-bit significands, every exception masked.
constexpr uint16_t X87_CONTROL = 0x027F;

void say(const char* text) { platform_console_write(text, std::strlen(text)); }

[[noreturn]] void fail(const char* text) {
  say(text);
  extender_exit();
}

// The command line: PSP offset 0x80 holds its length, 0x81 the text, ended
// by a carriage return. Words are separated by blanks; switches are
// case-blind.
constexpr int MAX_WORDS = 8;
constexpr size_t MAX_WORD = 80;
char words[MAX_WORDS][MAX_WORD];
int word_count = 0;

void read_command_line() {
  const uint8_t* psp = static_cast<const uint8_t*>(linear_ptr(extender_psp_linear()));
  const int length = psp[0x80] < 127 ? psp[0x80] : 127;
  int i = 0;
  while (i < length && word_count < MAX_WORDS) {
    while (i < length && (psp[0x81 + i] == ' ' || psp[0x81 + i] == '\t')) ++i;
    if (i >= length || psp[0x81 + i] == '\r') break;
    size_t n = 0;
    while (i < length && psp[0x81 + i] != ' ' && psp[0x81 + i] != '\t' && psp[0x81 + i] != '\r') {
      if (n + 1 < MAX_WORD) words[word_count][n++] = static_cast<char>(psp[0x81 + i]);
      ++i;
    }
    words[word_count++][n] = 0;
  }
}

bool is_switch(const char* word, const char* name) {
  if (word[0] != '/' && word[0] != '-') return false;
  for (size_t i = 0;; ++i) {
    char c = word[i + 1];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
    if (c == 0) return true;
  }
}

bool parse_count(const char* text, uint32_t* out) {
  uint32_t v = 0;
  if (*text == 0) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9' || v > 100000000) return false;
    v = v * 10 + uint32_t(*text - '0');
  }
  *out = v;
  return true;
}

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The program's own file: DOS puts its full name after the environment
// strings (after the block's closing empty string and a word).
const char* own_path() {
  const uint8_t* psp = static_cast<const uint8_t*>(linear_ptr(extender_psp_linear()));
  const char* p = static_cast<const char*>(linear_ptr(uint32_t(load16(psp + 0x2C)) * 16));
  while (*p != 0) p += std::strlen(p) + 1;
  return p + 3;
}

// The record image lies behind the load module in the executable (DOS does
// not load it; conventional memory has no room for it): it is read into the
// extended heap and kept to the end, as the native build keeps its image.
bool load_records() {
  const int32_t h = platform_file_open(own_path(), 0);
  if (h < 0) return false;
  const uint16_t handle = static_cast<uint16_t>(h);
  uint8_t header[6];
  uint32_t end = 0, at = 0;
  bool ok = platform_file_read(handle, header, sizeof header) && header[0] == 'M' && header[1] == 'Z' &&
            platform_file_seek(handle, 2, 0, &end);
  // Pages of 512 bytes; the last one holds `last` bytes (0: all 512).
  const uint32_t last = load16(header + 2), pages = load16(header + 4);
  const uint32_t module_end = pages * 512 - (last != 0 ? 512 - last : 0);
  uint8_t* image = nullptr;
  if (ok && end >= module_end && end - module_end == g_record_image_size) {
    image = static_cast<uint8_t*>(mem_alloc(g_record_image_size));
    ok = image != nullptr && platform_file_seek(handle, 0, static_cast<int32_t>(module_end), &at) &&
         platform_file_read(handle, image, g_record_image_size);
  } else {
    ok = false;
  }
  platform_file_close(handle);
  if (!ok) {
    mem_free(image);
    return false;
  }
  records_use_image(image, g_record_image_size, g_record_index, g_record_count);
  return true;
}

const char USAGE[] =
    "KESTRIN [/HASHES FILE [/FRAMES N]] [/PARTS N] [/LOG FILE] [/SHOTS]\r\n"
    "  (none)        the show in real time: the timer, the display and the\r\n"
    "                sound card found by ULTRASND\r\n"
    "  /HASHES FILE  deterministic run: one frame per present at 60 a second,\r\n"
    "                the emulated sound card, a hash of every frame's picture\r\n"
    "                and sound written to FILE (as demo --headless --hashes)\r\n"
    "  /FRAMES N     with /HASHES: stop after N frames\r\n"
    "  /PARTS N      in real time: leave as Escape does after part N\r\n"
    "  /LOG FILE     in real time: write each part's first frame and each\r\n"
    "                sync value as seen, with frame and time, to FILE\r\n"
    "  /SHOTS        in real time: write each part's first frame, SHOTnn.PPM\r\n";

}  // namespace

extern "C" void dos_main() {
  __asm__ volatile("fldcw %0" : : "m"(X87_CONTROL));
  if (!dos_transfer_init()) fail("Not enough low memory!\r\n");

  read_command_line();
  DeterministicOptions det{nullptr, 0};
  RealtimeOptions real{0, nullptr, false};
  for (int i = 0; i < word_count; ++i) {
    if (is_switch(words[i], "HASHES") && i + 1 < word_count) {
      det.hashes_path = words[++i];
    } else if (is_switch(words[i], "FRAMES") && i + 1 < word_count && parse_count(words[i + 1], &det.frames)) {
      ++i;
    } else if (is_switch(words[i], "PARTS") && i + 1 < word_count && parse_count(words[i + 1], &real.last_part)) {
      ++i;
    } else if (is_switch(words[i], "LOG") && i + 1 < word_count) {
      real.log_path = words[++i];
    } else if (is_switch(words[i], "SHOTS")) {
      real.shots = true;
    } else {
      say(USAGE);
      extender_exit();
    }
  }
  const bool deterministic = det.hashes_path != nullptr;
  const bool real_switches = real.last_part != 0 || real.log_path != nullptr || real.shots;
  if ((det.frames != 0 && !deterministic) || (deterministic && real_switches)) {
    say(USAGE);
    extender_exit();
  }
  if (!load_records()) fail("Can't read the data records from the program file.\r\n");
  if (deterministic && !dos_deterministic_start(det)) extender_exit();
  if (!deterministic && !dos_realtime_start(real)) extender_exit();
  demo_main();
  extender_exit();
}
