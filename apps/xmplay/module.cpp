#include "apps/xmplay/module.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "apps/xm_fit.h"
#include "extender/extender.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "music/music.h"
#include "music/xm_file.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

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

namespace {

// A fresh card, the music loaded on it, and (to play it) the song handed to
// its interrupt.
bool load_on_fresh_card(Track& t, const Request& q, bool hand_over) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  music_stop();
  if (!card_install(card_port_from_environment())) {
    host_say("out of memory\n");
    return false;
  }
  card_set_hq(q.high);
  // The loader places samples behind the last module's unless told the
  // card is new.
  xm_card_placement_reset();
  music_sync = 0;
  if (!start_music(t.load_path, t.name)) return false;
  if (hand_over) hand_song_to_card(q);
  return true;
}

}  // namespace

bool open_track(const std::string& path, const Request& q, Purpose purpose, Track* out) {
  Track t;
  t.path = path;
  t.name = path == "-" ? "standard input" : path;
  t.file_name = path == "-" ? "stdin" : path.substr(path.find_last_of('/') + 1);
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_module(path, &bytes, &why) || !check_module(t.name, bytes, song.orders, &why)) {
    host_say("%s\n", why.c_str());
    return false;
  }
  t.have_info = xm_info_read(bytes, &t.info, &t.info_problem);
  if (!module_file(path, bytes, &t.load_path, &t.temporary)) return false;
  bool ok;
  if (purpose == Purpose::Render) {
    ok = load_on_fresh_card(t, q, true);
  } else {
    // The length comes from a run of the player alone; to play, the song
    // then starts over from a fresh load.
    ok = load_on_fresh_card(t, q, false);
    if (ok) {
      std::lock_guard<std::recursive_mutex> g(machine_lock());
      t.timing = measure_song();
    }
    if (ok && purpose == Purpose::Play) ok = load_on_fresh_card(t, q, true);
  }
  if (!ok || purpose == Purpose::Describe) music_stop();
  // Kept only for a restart (a seek backwards in live play).
  if (!ok || purpose != Purpose::Play) {
    if (!t.temporary.empty()) unlink(t.temporary.c_str());
    t.temporary.clear();
  }
  if (!ok) return false;
  *out = std::move(t);
  return true;
}

bool restart_track(Track& t, const Request& q) { return load_on_fresh_card(t, q, true); }

void close_track(Track& t) {
  music_stop();
  if (!t.temporary.empty()) unlink(t.temporary.c_str());
  t.temporary.clear();
}

}  // namespace xmplay
