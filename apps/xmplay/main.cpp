// xmplay: plays XM modules from disk through the show's own loader and
// player, on the emulated sound card or (--hq) the host's own mixer at the
// tracker's time: live through the audio device with a screen and
// a tracker player's keys (several files are a playlist), into a WAV file as
// fast as it can, as a row trace, or as a description.
//
// The files of this folder, one concern each: cli (the command line),
// input (a module's bytes read with bounds, a cut module mended), module
// (loading a file), song (the player in the card's interrupt or the host's
// mixer, the song's end, length and clock), render (WAV output), screen (what
// the terminal shows), keys (what it types), playlist (the files' order),
// live (play through the audio device).
#include <signal.h>

#include <cstdio>
#include <string>

#include "apps/xmplay/cli.h"
#include "apps/xmplay/live.h"
#include "apps/xmplay/module.h"
#include "apps/xmplay/playlist.h"
#include "apps/xmplay/render.h"
#include "apps/xmplay/screen.h"
#include "apps/xmplay/song.h"
#include "driver/files.h"
#include "host/export/output_file.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "music/music.h"
#include "music/xm_load.h"

using namespace xmplay;

namespace {

// --info: each file described; one that cannot be read says so and the
// others still are.
int describe(const Request& q) {
  int status = 0;
  for (size_t i = 0; i < q.paths.size(); ++i) {
    Track t;
    if (!open_track(q.paths[i], q, Purpose::Describe, &t)) {
      status = 1;
      continue;
    }
    if (!t.have_info) {
      host_say("%s: %s\n", t.name.c_str(), t.info_problem.c_str());
      status = 1;
      continue;
    }
    if (q.paths.size() > 1) std::printf("%sfile        %s\n", i > 0 ? "\n" : "", t.name.c_str());
    print_info(t.info, t.timing);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  host_end_on_out_of_memory();
  Request q;
  if (int status = parse_request(argc, argv, q); status >= 0) return status;
  song.trace = q.trace;
  song.trace_from = q.start;
  song.loop = q.loop;
  song.silence_at_end = q.plays_live();
  if (output_is_stdout(q.wav_path)) song.trace_out = stderr;
  playback_set_volume(int(q.volume));
  if (!machine_init(heap_for(q))) {
    host_say("out of memory\n");
    return 1;
  }
  file_source = FILE_SOURCE_HOST;
  xm_effect7_is_sync = q.sync ? 1 : 0;
  if (q.info) return describe(q);

  struct sigaction sa {};
  // A write waiting for a stalled reader gives up too (host/export/output_file.h).
  sa.sa_handler = [](int) {
    stop_requested = true;
    host_request_quit();
  };
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  if (!q.plays_live()) {
    Track t;
    if (!open_track(q.paths[0], q, Purpose::Render, &t)) return 1;
    const int status = render_wav(q.wav_path, q, t.name);
    close_track(t);
    return status;
  }
  Playlist list(q.paths);
  const uint64_t seed = q.seeded ? q.seed : random_seed();
  if (q.shuffle) list.shuffle(seed);
  return play_live(q, list, seed);
}
