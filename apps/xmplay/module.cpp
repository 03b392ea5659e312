#include "apps/xmplay/module.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "apps/xm_fit.h"
#include "extender/extender.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "music/music.h"
#include "music/xm_file.h"
#include "music/xm_load.h"

namespace xmplay {

namespace {

std::string load_message(const std::string& path, uint8_t code) {
  switch (code) {
    case 1: case 2: case 3:
      return path + ": not enough memory for the module";
    case ERR_CARD_MEMORY:
      return path + ": the samples do not fit the sound card's 1 MiB of memory";
    case 10:
      return "cannot open " + path;
    default:
      return path + ": not a valid XM module (truncated, or outside the format's limits)";
  }
}

}  // namespace

bool read_module(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
  if (path == "-") {
    std::vector<uint8_t> all;
    uint8_t buffer[65536];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      all.insert(all.end(), buffer, buffer + n);
    }
    *bytes = std::move(all);
    return true;
  }
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // In one read where the size is known; a file that is not seekable byte by byte.
  std::streamoff size = f.tellg();
  if (size > 0 && f.seekg(0)) {
    bytes->resize(size_t(size));
    if (f.read(reinterpret_cast<char*>(bytes->data()), size)) return true;
    f.clear();
    f.seekg(0);
  } else {
    f.clear();
    f.seekg(0);
  }
  bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool check_module(const std::string& name, const std::vector<uint8_t>& bytes, uint8_t* orders, std::string* why) {
  using namespace xm_file;
  if (bytes.size() < MODULE_HEADER + ORDER || std::memcmp(bytes.data() + ID, ID_TEXT, ID_BYTES) != 0) {
    *why = name + ": not an XM module";
    return false;
  }
  if (bytes.size() < MODULE_HEADER + MODULE_HEADER_BYTES) {
    *why = name + ": not a valid XM module (truncated)";
    return false;
  }
  std::memcpy(orders, bytes.data() + MODULE_HEADER + ORDER, 256);
  return true;
}

bool module_file(const std::string& path, std::vector<uint8_t>& bytes, std::string* load_path,
                 std::string* temporary) {
  *load_path = path;
  xmfit::Fit fit;
  const bool fits = xmfit::fit_card(bytes, GF1_MAX_MEMORY, &fit);
  if (path != "-" && !(fits && fit.changed)) return true;
  const char* tmp = std::getenv("TMPDIR");
  std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/xmplay_XXXXXX";
  int fd = mkstemp(made.data());
  bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  if (fd >= 0) close(fd);
  if (!written) {
    host_say("cannot write the module to %s: %s\n", made.c_str(), std::strerror(errno));
    if (fd >= 0) unlink(made.c_str());
    return false;
  }
  *temporary = *load_path = made;
  if (fits && fit.changed) host_say("%s\n", xmfit::describe(fit, GF1_MAX_MEMORY).c_str());
  return true;
}

bool start_music(const std::string& load_path, const std::string& name) {
  std::string console;
  machine_capture_console([&console](const char* t, size_t n) { console.append(t, n); });
  // Samples go straight into card memory: the same bytes as through the ports.
  bool started = music_start_with(load_path.c_str(), card_write_memory);
  machine_capture_console(nullptr);
  if (started) return true;
  uint8_t code = last_error;
  if (console.find("Correct ULTRASND") != std::string::npos)
    host_say("ULTRASND is set but unusable (expected e.g. ULTRASND=220,1,1,11,7)\n");
  else
    host_say("%s\n", load_message(name, code).c_str());
  return false;
}

}  // namespace xmplay
