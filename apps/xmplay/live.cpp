#include "apps/xmplay/live.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "apps/xmplay/screen.h"
#include "host/pc/card_audio.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/sdl/audio_device.h"
#include "music/xm_player.h"

namespace xmplay {

namespace {

// Left and Right: the previous or next order position's first row, on the
// next tick, as a position jump would go there.
void seek_order(int step) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  PlayerState& ps = xm_player_state();
  if (ps.module == nullptr || ps.pattern == nullptr || ps.module->song_length == 0) return;
  // From a jump not yet taken (a key pressed twice within a row) onwards.
  int target = int(ps.order_changed ? ps.order_index : song.order) + step;
  if (target < 0) target = 0;
  if (target >= int(ps.module->song_length)) target = int(ps.module->song_length) - 1;
  ps.row_offset = -ps.row_size;
  ps.order_index = uint32_t(target);
  ps.pattern = xm_order_pattern(ps.module, uint32_t(target));
  ps.order_changed = 1;
  ps.pattern_delay = 0;
  ps.tick = static_cast<uint8_t>(ps.speed - 1);
  song.walk.restart_at(uint32_t(target));
}

}  // namespace

int play_live(const std::string& name, const Timing& timing) {
  // The audio library is loaded only now: linked in, it would cost more
  // start-up time than a short module's whole render.
  std::unique_ptr<CardAudio> audio;
  AudioDevice device;
  std::string why;
  const SdlAudioApi* sdl = sdl_audio_loaded(&why);
  if (sdl == nullptr || !device.open(sdl, 44100, [&audio](int16_t* f, size_t n) { audio->render(f, n); }, &why)) {
    host_say("no audio device (%s); use --wav OUT to render to a file\n", why.c_str());
    return 1;
  }
  audio = std::make_unique<CardAudio>(device.rate());
  audio->set_gain(song.gain * playback_gain());
  device.pause(false);
  bool tty = isatty(STDERR_FILENO);
  bool paused = false, quit = false;
  TerminalKeys keys;
  const std::string total = timing.comes_back ? minutes(timing.length, 1) : "--:--";
  while ((song.loop || !song.ended) && !stop_requested && !quit) {
    std::string typed = keys.read(100);
    for (size_t i = 0; i < typed.size(); ++i) {
      char c = typed[i];
      if (c == '\x1b' && i + 2 < typed.size() && (typed[i + 1] == '[' || typed[i + 1] == 'O')) {
        if (typed[i + 2] == 'C') seek_order(+1);
        if (typed[i + 2] == 'D') seek_order(-1);
        i += 2;
      } else if (c == ' ') {
        // Paused, the device plays silence and the card, which its
        // callback runs, stands still.
        paused = !paused;
        device.pause(paused);
      } else if (c == '+' || c == '=' || c == '-') {
        playback_set_volume(playback_volume() + (c == '-' ? -10 : 10));
      } else if (c == 'm' || c == 'M') {
        playback_toggle_mute();
      } else if (c == 'q' || c == 'Q') {
        quit = true;
      }
    }
    audio->set_gain(song.gain * playback_gain());
    if (!tty) continue;
    std::fputs(status_line(name, timing, total, paused).c_str(), stderr);
  }
  // Let the device play out what it holds.
  if (!stop_requested && !quit) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  device.close();
  if (tty) std::fputc('\n', stderr);
  return 0;
}

}  // namespace xmplay
