#include "apps/xmplay/live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/xmplay/keys.h"
#include "apps/xmplay/module.h"
#include "apps/xmplay/screen.h"
#include "apps/xmplay/song.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/sdl/audio_device.h"
#include "music/xm_player.h"

namespace xmplay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float METER_FALL = 0.12f;     // of full scale per screen update
constexpr auto MESSAGE_TIME = std::chrono::seconds(4);

// PgUp/PgDn: the previous or next order position's first row, on the next
// tick, as a position jump would go there.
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

enum class Outcome { Ended, Next, Previous, Quit };

class Live {
 public:
  Live(const Request& q, Playlist& list, uint64_t seed) : q_(q), list_(list), screen_(stdout) {
    view_.shuffled = q.shuffle;
    view_.seed = seed;
  }

  int run();

 private:
  bool open_device();
  bool start_track(Track* t);
  Outcome play(Track& t);
  // Runs the song on to song clock sample `target` (from its start again
  // when that lies behind); the caller holds the output's lock: what the
  // device plays next is the song from there.
  void run_song_to(Track& t, uint64_t target);
  void seek_by(Track& t, double seconds);
  void tell(const std::string& text);
  void show(const Track& t);

  Request q_;  // with --hq's rate the device's
  Playlist& list_;
  Screen screen_;
  TerminalKeys keys_;
  AudioDevice device_;
  bool device_open_ = false;
  std::unique_ptr<CardAudio> audio_;  // the card's output (null with --hq)
  std::mutex output_;  // held by the device's fill and by every change of the song
  View view_;
  bool paused_ = false;
  bool going_back_ = false;  // the last move was to the previous file
  bool no_device_ = false;
  Clock::time_point message_until_{};
};

bool Live::open_device() {
  // The audio library is loaded only now: linked in, it would cost more
  // start-up time than a short module's whole render.
  std::string why;
  const SdlAudioApi* sdl = sdl_audio_loaded(&why);
  auto fill = [this](int16_t* f, size_t n) {
    std::lock_guard<std::mutex> g(output_);
    if (audio_) {
      audio_->render(f, n);
      return;
    }
    // The host's mixer runs the player: under the lock the keys take too.
    std::lock_guard<std::recursive_mutex> m(machine_lock());
    const size_t done = hq_player ? hq_player->render_s16(f, n, 2, song.gain * playback_gain()) : 0;
    std::fill(f + 2 * done, f + 2 * n, int16_t(0));
  };
  if (sdl == nullptr || !device_.open(sdl, q_.high ? q_.hq.rate : 44100, fill, &why)) {
    host_say("no audio device (%s); use --wav OUT to render to a file\n", why.c_str());
    return false;
  }
  device_open_ = true;
  if (!q_.high) audio_ = std::make_unique<CardAudio>(device_.rate());
  return true;
}

void Live::run_song_to(Track& t, uint64_t target) {
  std::lock_guard<std::recursive_mutex> m(machine_lock());
  if (target < song_clock() && !restart_track(t, q_, q_.hq.rate)) return;
  if (hq_player) {
    hq_player->skip(target - hq_player->clock());
    return;
  }
  // The output chain runs as the device would run it, its sound left out.
  std::vector<int16_t> scratch;
  while (!song.ended && card_sample_clock() < target) {
    audio_->advance(std::min<uint64_t>(target - card_sample_clock(), CARD_AUDIO_CHUNK), scratch);
    scratch.clear();
  }
}

void Live::seek_by(Track& t, double seconds) {
  int64_t now = 0, step = 0;
  {
    std::lock_guard<std::recursive_mutex> m(machine_lock());
    now = int64_t(song_clock());
    step = std::llrint(seconds * song_rate());
  }
  {
    std::lock_guard<std::mutex> g(output_);
    run_song_to(t, uint64_t(std::max<int64_t>(0, now + step)));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s %g s", seconds < 0 ? "back" : "on", std::fabs(seconds));
  tell(text);
}

void Live::tell(const std::string& text) {
  if (!screen_.terminal()) {
    screen_.say(text);
    return;
  }
  view_.message = text;
  message_until_ = Clock::now() + MESSAGE_TIME;
}

void Live::show(const Track& t) {
  if (!screen_.terminal()) return;
  if (!view_.message.empty() && Clock::now() > message_until_) view_.message.clear();
  read_song_view(t.timing, METER_FALL, &view_);
  view_.volume = playback_volume();
  view_.muted = playback_muted();
  view_.paused = paused_;
  screen_.draw(screen_lines(view_, screen_.style()));
}

bool Live::start_track(Track* t) {
  // The device plays nothing of the new track before its start.
  std::lock_guard<std::mutex> g(output_);
  if (!open_track(list_.current(), q_, Purpose::Play, t)) return false;
  if (q_.start > 0 && t->timing.comes_back && q_.start >= t->timing.length) {
    host_say("%s: --start %s is past the song's end (%s)\n", t->name.c_str(), minutes(q_.start, 1).c_str(),
             minutes(t->timing.length, 1).c_str());
    close_track(*t);
    return false;
  }
  // The device opens (paused) with the first file that loads: a run whose
  // files all fail says why before anything else.
  if (!device_open_) {
    if (!open_device()) {
      no_device_ = true;
      close_track(*t);
      return false;
    }
    // --hq plays at the device's rate: the song from its start at that rate.
    if (q_.high && device_.rate() != q_.hq.rate) {
      q_.hq.rate = device_.rate();
      if (!restart_track(*t, q_, q_.hq.rate)) {
        close_track(*t);
        return false;
      }
    }
  }
  if (q_.start > 0) run_song_to(*t, song_clock_at(q_.start));
  read_track_view(*t, q_, list_.position(), list_.size(), &view_);
  return true;
}

Outcome Live::play(Track& t) {
  if (!screen_.terminal()) {
    char text[512];
    std::snprintf(text, sizeof text, "playing %zu/%zu %s: \"%s\" (%s), %u channels, %s", view_.index + 1,
                  view_.count, t.file_name.c_str(), view_.title.c_str(), view_.tracker.c_str(), view_.channels,
                  view_.known_length ? minutes(view_.length, 1).c_str() : "length unknown");
    screen_.say(text);
  }
  while (!stop_requested) {
    if (song.ended && !q_.loop) return Outcome::Ended;
    show(t);
    for (const KeyPress& k : keys_.read(100)) {
      const char c = k.key == Key::Char ? k.c : 0;
      if (k.key == Key::Left || k.key == Key::Right) {
        seek_by(t, k.key == Key::Left ? -10 : 10);
      } else if (k.key == Key::Down || k.key == Key::Up) {
        seek_by(t, k.key == Key::Down ? -60 : 60);
      } else if (k.key == Key::PageUp || k.key == Key::PageDown || c == '[' || c == ']') {
        seek_order(k.key == Key::PageUp || c == '[' ? -1 : +1);
      } else if (c == ' ') {
        // Paused, the device plays silence and the card, which its
        // callback runs, stands still.
        paused_ = !paused_;
        device_.pause(paused_);
        if (!screen_.terminal()) tell(paused_ ? "paused" : "playing");
      } else if (c == '+' || c == '=' || c == '-') {
        playback_set_volume(playback_volume() + (c == '-' ? -10 : 10));
        tell("volume " + std::to_string(playback_volume()));
      } else if (c == 'm' || c == 'M') {
        playback_toggle_mute();
        tell(playback_muted() ? "muted" : "volume " + std::to_string(playback_volume()));
      } else if (c == 'n' || c == 'N') {
        return Outcome::Next;
      } else if (c == 'p' || c == 'P') {
        return Outcome::Previous;
      } else if (c == 'h' || c == 'H' || c == '?') {
        view_.panel = view_.panel == Panel::Keys ? Panel::None : Panel::Keys;
        if (!screen_.terminal())
          tell("keys: Space pause, Left/Right 10 s, Down/Up 1 min, PgUp/PgDn or [ ] order, N/P file, +/- volume, "
               "M mute, I instruments, Q quit");
      } else if (c == 'i' || c == 'I') {
        // Each press the next page, then closed.
        if (view_.panel != Panel::Instruments) {
          view_.panel = Panel::Instruments;
          view_.page = 0;
        } else if (++view_.page >= instrument_pages(view_, screen_.style())) {
          view_.panel = Panel::None;
        }
        if (!screen_.terminal())
          for (size_t i = 0; i < view_.instrument_names.size(); ++i)
            tell("instrument " + std::to_string(i + 1) + ": " + view_.instrument_names[i]);
      } else if (c == 'q' || c == 'Q') {
        return Outcome::Quit;
      } else {
        tell("unknown key " + key_name(k) + ": H lists the keys");
      }
    }
    if (audio_) audio_->set_gain(song.gain * playback_gain());
  }
  return Outcome::Quit;
}

int Live::run() {
  size_t failures = 0;
  bool quit = false;
  if (!screen_.terminal() && view_.shuffled) screen_.say("shuffled: --seed " + std::to_string(view_.seed));
  while (!quit && !stop_requested && !list_.at_end()) {
    Track t;
    screen_.clear();
    if (!start_track(&t)) {
      if (no_device_) return 1;
      // Reported; the list goes on without it, in the direction it went.
      ++failures;
      list_.drop_current();
      if (going_back_ && list_.position() > 0) list_.previous();
      continue;
    }
    if (audio_) audio_->set_gain(song.gain * playback_gain());
    paused_ = false;
    device_.pause(false);
    const Outcome outcome = play(t);
    {
      std::lock_guard<std::mutex> g(output_);
      close_track(t);
    }
    going_back_ = outcome == Outcome::Previous;
    if (outcome == Outcome::Quit) quit = true;
    else if (outcome == Outcome::Previous) list_.previous();  // at the first file: that file again
    else if (!list_.next()) break;
  }
  // Let the device play out what it holds.
  if (device_open_ && !stop_requested && !quit) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  device_.close();
  screen_.finish();
  return failures > 0 ? 1 : 0;
}

}  // namespace

int play_live(const Request& q, Playlist& list, uint64_t seed) {
  Live live(q, list, seed);
  return live.run();
}

}  // namespace xmplay
