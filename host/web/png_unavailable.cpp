// The web build has no zlib: PNG files are the page's business (the canvas
// encodes them). Tests that would write one report why they cannot.
#include "host/export/png.h"

bool png_write(const std::string& path, const uint32_t*, int, int, int, std::string* error) {
  *error = "cannot write " + path + ": PNG output needs zlib, which the web build leaves out";
  return false;
}
