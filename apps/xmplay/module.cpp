#include "apps/xmplay/module.h"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "apps/xm_fit.h"
#include "apps/xmplay/input.h"
#include "extender/extender.h"
#include "host/export/recorder.h"
#include "host/hq_mixer.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "music/music.h"
#include "music/xm_file.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

namespace xmplay {

namespace {

// `cause`: what xm_refusal_cause found, for a module the loader refuses.
std::string load_message(const std::string& path, uint8_t code, const std::string& cause) {
  switch (code) {
    case 1: case 2: case 3:
      return path + ": not enough memory for the module";
    case ERR_CARD_MEMORY:
      return path + ": the samples do not fit the sound card's 1 MiB of memory (--hq plays them in full)";
    case 10:
      return "cannot open " + path;
    default:
      return path + ": not a valid XM module (" + (cause.empty() ? "its pattern data does not unpack" : cause) + ")";
  }
}

// Loads the module at `path` for the host's mixer: samples whole into its
// store, nothing on the card.
bool load_hq(const char* path) {
  hq_store_clear();
  xm_card_placement_reset();
  xm_card_placement = 0;
  card_init_hook = nullptr;
  card_upload_hook = hq_store_upload;
  tick_hook = nullptr;
  return xm_load(path);
}

}  // namespace

bool check_module(const std::string& name, std::vector<uint8_t>& bytes, uint8_t* orders, bool* cut,
                  std::string* why) {
  using namespace xm_file;
  std::string warning;
  if (!xm_mend_truncated(bytes, &warning, why)) {
    *why = name + ": " + *why;
    return false;
  }
  *cut = !warning.empty();
  if (*cut) host_say("%s: %s\n", name.c_str(), warning.c_str());
  std::memcpy(orders, bytes.data() + MODULE_HEADER + ORDER, 256);
  return true;
}

bool module_file(const std::string& path, std::vector<uint8_t>& bytes, bool copy, bool card, std::string* load_path,
                 std::string* temporary) {
  *load_path = path;
  xmfit::Fit fit;
  const bool fits = card && xmfit::fit_card(bytes, GF1_MAX_MEMORY, &fit);
  if (!copy && !(fits && fit.changed)) return true;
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

bool start_music(const std::string& load_path, const std::string& name, bool high, const std::vector<uint8_t>& bytes) {
  std::string console;
  machine_capture_console([&console](const char* t, size_t n) { console.append(t, n); });
  // Samples go straight into card memory: the same bytes as through the ports.
  bool started = high ? load_hq(load_path.c_str()) : music_start_with(load_path.c_str(), card_write_memory);
  machine_capture_console(nullptr);
  if (started) return true;
  uint8_t code = last_error;
  if (console.find("Correct ULTRASND") != std::string::npos)
    host_say("ULTRASND is set but unusable (expected e.g. ULTRASND=220,1,1,11,7)\n");
  else
    host_say("%s\n", load_message(name, code, xm_refusal_cause(bytes)).c_str());
  return false;
}

uint32_t heap_for(const Request& q) {
  uint64_t largest = 0;
  if (q.high)
    for (const std::string& p : q.paths) {
      struct stat st {};
      largest = std::max<uint64_t>(largest, p != "-" && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                                ? uint64_t(st.st_size)
                                                : XM_INPUT_MAX_BYTES);
    }
  // The module's bytes and its samples on their way into the store.
  largest = std::min(largest, XM_INPUT_MAX_BYTES);
  return uint32_t(std::max<uint64_t>(arenas::HIGH_HEAP_BYTES, q.high ? 2 * largest + (16u << 20) : 0));
}

namespace {

// A fresh card (or store, with --hq), the music loaded on it, and (to play
// it) the song handed to its interrupt or to a new hq_player at `rate`.
bool load_fresh(Track& t, const Request& q, const std::vector<uint8_t>& bytes, bool hand_over, uint32_t rate) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  stop_music(q.high);
  if (!q.high && !card_install(card_port_from_environment())) {
    host_say("out of memory\n");
    return false;
  }
  // The loader places samples behind the last module's unless told the
  // card is new.
  xm_card_placement_reset();
  music_sync = 0;
  if (!start_music(t.load_path, t.name, q.high, bytes)) return false;
  if (hand_over) hand_song_to_card(q, rate);
  return true;
}

}  // namespace

void stop_music(bool high) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  hq_player.reset();
  if (high)
    xm_release();
  else
    music_stop();
}

bool open_track(const std::string& path, const Request& q, Purpose purpose, Track* out) {
  Track t;
  t.path = path;
  t.name = path == "-" ? "standard input" : path;
  t.file_name = path == "-" ? "stdin" : path.substr(path.find_last_of('/') + 1);
  t.high = q.high;
  ModuleInput input;
  std::string why;
  bool cut = false;
  if (!xm_read_input(path, t.name, &input, &why) || !check_module(t.name, input.bytes, song.orders, &cut, &why)) {
    host_say("%s\n", why.c_str());
    return false;
  }
  std::vector<uint8_t>& bytes = input.bytes;
  t.have_info = xm_info_read(bytes, &t.info, &t.info_problem);
  if (!module_file(path, bytes, !input.regular || cut, !q.high, &t.load_path, &t.temporary)) return false;
  const uint32_t rate = q.high ? q.hq.rate : RECORD_AUDIO_RATE;
  bool ok;
  if (purpose == Purpose::Render) {
    ok = load_fresh(t, q, bytes, true, rate);
  } else {
    // The length comes from a run of the player alone; to play, the song
    // then starts over from a fresh load.
    ok = load_fresh(t, q, bytes, false, rate);
    if (ok) {
      std::lock_guard<std::recursive_mutex> g(machine_lock());
      t.timing = measure_song(q.high ? SongClock::Tracker : SongClock::Card);
    }
    if (ok && purpose == Purpose::Play) ok = load_fresh(t, q, bytes, true, rate);
  }
  if (!ok || purpose == Purpose::Describe) stop_music(q.high);
  // Kept only for a restart (a seek backwards in live play).
  if (!ok || purpose != Purpose::Play) {
    if (!t.temporary.empty()) unlink(t.temporary.c_str());
    t.temporary.clear();
  } else {
    t.bytes = std::move(bytes);
  }
  if (!ok) return false;
  *out = std::move(t);
  return true;
}

bool restart_track(Track& t, const Request& q, uint32_t rate) { return load_fresh(t, q, t.bytes, true, rate); }

void close_track(Track& t) {
  stop_music(t.high);
  if (!t.temporary.empty()) unlink(t.temporary.c_str());
  t.temporary.clear();
}

}  // namespace xmplay
