// xmplay: plays any XM module from disk through the show's own loader, player
// and emulated sound card. Renders to a WAV file as fast as it can, prints a
// row trace, describes the module, or plays through the audio device with a
// one-line status and a tracker player's keys.
//
// The files of this folder, one concern each: cli (the command line), module
// (reading and loading a file), song (the player in the card's interrupt, the
// song's end and length), render (WAV output), screen (what the terminal
// shows, the keys it types), live (play through the audio device).
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apps/xm_info.h"
#include "apps/xmplay/cli.h"
#include "apps/xmplay/live.h"
#include "apps/xmplay/module.h"
#include "apps/xmplay/render.h"
#include "apps/xmplay/screen.h"
#include "apps/xmplay/song.h"
#include "driver/files.h"
#include "host/export/output_file.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "music/music.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

using namespace xmplay;

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  host_end_on_out_of_memory();
  Request q;
  if (int status = parse_request(argc, argv, q); status >= 0) return status;
  const std::string name = q.path == "-" ? "standard input" : q.path;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_module(q.path, &bytes, &why) || !check_module(name, bytes, song.orders, &why)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  XmInfo described;
  bool have_info = xm_info_read(bytes, &described, &why);
  song.trace = q.trace;
  song.loop = q.loop;
  if (output_is_stdout(q.wav_path)) song.trace_out = stderr;
  playback_set_volume(int(q.volume));

  if (!machine_init() || !card_install(card_port_from_environment())) {
    host_say("out of memory\n");
    return 1;
  }
  card_set_hq(q.high);
  file_source = FILE_SOURCE_HOST;
  xm_effect7_is_sync = q.sync ? 1 : 0;
  std::string load_path, temporary;
  if (!module_file(q.path, bytes, &load_path, &temporary)) return 1;
  bool started = start_music(load_path, name);
  // The length comes from a run of the player alone; the song then starts
  // over from a fresh load.
  Timing timing;
  const bool live = !q.info && !q.trace && q.wav_path.empty();
  if (started && (q.info || live)) {
    timing = measure_song();
    music_stop();
    music_sync = 0;
    started = q.info || start_music(load_path, name);
  }
  if (!temporary.empty()) unlink(temporary.c_str());
  if (!started) return 1;
  if (q.info) {
    music_stop();
    if (!have_info) {
      host_say("%s: %s\n", name.c_str(), why.c_str());
      return 1;
    }
    print_info(described, timing);
    return 0;
  }
  hand_song_to_card(q.high, q.amp_db);
  struct sigaction sa {};
  // A write waiting for a stalled reader gives up too (host/export/output_file.h).
  sa.sa_handler = [](int) {
    stop_requested = true;
    host_request_quit();
  };
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  int status = live ? play_live(q.path == "-" ? "stdin" : q.path.substr(q.path.find_last_of('/') + 1), timing)
                    : render_wav(q.wav_path);
  music_stop();
  return status;
}
