// The single entry and exit path of the show: every way out (end, Escape, a
// failed start) releases in one fixed order and prints the closing line.
#include "driver/demo.h"

#include <cfenv>

#include "display/ds32.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "host/platform.h"

uint32_t* logo_image = nullptr;

namespace {
// Line feed before carriage return, as the original prints it.
const char CLOSING_TEXT[] = "Thank you for watching another ZOT production (party ver.).\n\r$";

template <typename T>
void release(T*& field) {
  T* old = field;
  field = nullptr;
  mem_free(old);
}
}  // namespace

bool escape_pressed() { return port_in8(0x60) == 1; }

bool demo_init() {
  std::fesetround(FE_TONEAREST);
  if (!ds32_init()) return false;
  if (!ds32_set_mode(320, 240, 0)) return false;
  logo_image = static_cast<uint32_t*>(mem_alloc_zeroed(LOGO_IMAGE_BYTES));
  if (logo_image == nullptr) return false;
  return true;
}

void demo_shutdown() {
  release(logo_image);
  ds32_shutdown();
}

void demo_main() {
  file_source = FILE_SOURCE_RECORDS;
  if (demo_init()) demo_run_frames();
  demo_shutdown();
  console_print(CLOSING_TEXT);
  ds32_report_error();
  vesa_report_error();
  extender_exit();
}
