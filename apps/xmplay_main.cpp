// xmplay: plays any XM module from disk through the show's own loader and
// player, on the emulated sound card or (--hq) the host's own mixer at the
// tracker's time. Renders to a WAV file as fast as it can, prints a row
// trace, describes the module, or plays through the audio device with a
// one-line status and a tracker player's keys. Where the song ends:
// apps/xm_song.h.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/xm_fit.h"
#include "apps/xm_info.h"
#include "apps/xm_input.h"
#include "apps/xm_song.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "host/cli.h"
#include "host/export/output_file.h"
#include "host/export/recorder.h"
#include "host/export/recorder_wav.h"
#include "host/hq_mixer.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/sdl/audio_device.h"
#include "music/gus.h"
#include "music/music.h"
#include "music/xm_file.h"
#include "music/xm_format.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

namespace {

// Follows "usage: NAME".
const char USAGE[] =
    " [options] FILE.xm\n"
    "Plays an XM module through the show's player and emulated sound card, once\n"
    "through the song (up to where it would start over). FILE - reads the\n"
    "module from standard input.\n"
    "\n"
    "  --wav OUT   render to OUT, a 16-bit stereo 44,100 Hz WAV file (--hq: at\n"
    "              its --rate and channels), as fast as possible (a file is\n"
    "              replaced only once complete; a FIFO, a device or - for\n"
    "              standard output is written as a stream)\n"
    "  --trace     print one line per row played (also with --wav; a row that\n"
    "              a pattern delay repeats is listed once):\n"
    "                t=SECONDS order=N pattern=N row=N speed=N bpm=N sync=0xHH\n"
    "              t is the row's start in seconds of music, sync is music_sync\n"
    "              after the row's first tick\n"
    "  -a, --amp DB  amplification in dB (-40 .. 24); without it the card's\n"
    "              level leaves headroom by channel count (0 dB for 4 channels,\n"
    "              3 dB less for each doubling); --hq's is 0 dB for any count\n"
    "  --sync      read effect 7 as the show's sync command (it sets music_sync)\n"
    "              instead of tremolo, as the show's own module needs\n"
    "  --volume N  sound level 0-100 (default 100; squared: 50 is -12 dB)\n"
    "  --loop      play the song over and over until stopped (not with --wav)\n"
    "  --hq        the module as its author heard it in the tracker: ticks of\n"
    "              exactly 2.5/BPM s, every voice at its exact pitch from its\n"
    "              sample in full (16-bit stays 16-bit, any size), volumes\n"
    "              without the card's 1/64 steps, one level whatever the\n"
    "              channel count with headroom (where loud voices meet, a soft\n"
    "              limiter bends peaks above -0.3 dB instead of clipping them).\n"
    "              Without --hq it sounds as the show's sound card played it:\n"
    "              the card's timer (songs up to 2 % fast), its 1 MiB, and with\n"
    "              15 or more channels a lower mixing rate\n"
    "  Output of --hq (with --wav or live):\n"
    "  --rate HZ   output rate, 8000 to 192000 (default 44100)\n"
    "  --mono      one channel (a WAV of one channel; live, both sides alike)\n"
    "  --stereo-separation PERCENT  0 (mono) to 200; 100, the default, pans\n"
    "              as the module does\n"
    "  --interpolation none|linear|cubic  between a sample's values: none\n"
    "              (the nearest value, the hard edges of the trackers of old),\n"
    "              linear, or cubic (Catmull-Rom, the default)\n"
    "  --info      print what the module is: title, format, channels, patterns,\n"
    "              instruments, samples and length; plays nothing\n"
    "  --version   show the version and exit\n"
    "  --help      show this text\n"
    "\n"
    "Without --hq, samples beyond the card's 1 MiB are reduced until they fit\n"
    "(16-bit ones to 8-bit, largest first, then the largest at half rate),\n"
    "with one line saying so. A module that ends early plays what is there,\n"
    "with one line saying what is missing.\n"
    "\n"
    "Without --wav or --trace it plays through the audio device and shows the\n"
    "position and the song's length on one status line. Keys (on a terminal):\n"
    "Space pauses, Left and Right go to the previous and next order position,\n"
    "+ and - change the volume, M mutes, Q or Ctrl-C stops. Exit status: 0\n"
    "played, 1 the file cannot be loaded or played or the WAV not written, 2\n"
    "usage error.\n";

struct Song {
  uint8_t orders[256] = {};
  SongWalk walk;
  bool loop = false;  // --loop: a song that comes back plays on
  bool trace = false;
  float gain = 1.0f;  // of the output
  std::FILE* trace_out = stdout;  // standard error when the WAV goes to standard output
  bool over = false;  // the song has come back; its last tick still sounds
  std::atomic<bool> ended{false};
  uint64_t end_clock = 0;
  // For the status line (read under the machine lock).
  uint32_t order = 0, row = 0, rows = 0;
};
Song song;
std::atomic<bool> stop_requested{false};
// --hq: the song on the host's mixer (null on the card).
std::unique_ptr<HqPlayer> hq_player;

// One player tick at `now` seconds of music, and what the song keeps of it;
// false once the song is over.
bool song_tick(double now) {
  PlayerState& ps = xm_player_state();
  bool row_tick = ps.tick + 1 >= ps.speed;
  bool repeat = row_tick && ps.pattern_delay > 1;
  xm_tick();
  if (!row_tick || ps.row == nullptr) return !song.over;
  // The row just played (jumps and breaks have already moved the player's
  // own position on to the next one).
  uint32_t order = 0, row = 0;
  xm_play_position(&order, &row);
  song.order = order;
  song.row = row;
  song.rows = ps.pattern ? ps.pattern->rows : 0;
  if (!repeat && song.walk.row_played(order, row, ps)) {
    if (song.loop) {
      // Another pass begins here.
      song.walk = SongWalk{};
      song.walk.row_played(order, row, ps);
    } else {
      song.over = true;
    }
  }
  if (song.trace && !song.over && !repeat)
    std::fprintf(song.trace_out, "t=%.3f order=%u pattern=%u row=%u speed=%u bpm=%u sync=0x%02X\n", now, order,
                 song.orders[order & 255], row, ps.speed, ps.bpm, unsigned(music_sync.load()));
  if (!song.loop && now >= SONG_MAX_SECONDS && !song.over) {
    host_say("stopping after %.0f minutes: the song does not come back\n", SONG_MAX_SECONDS / 60);
    song.over = true;
  }
  return !song.over;
}

// Runs in the card's interrupt, in place of xm_tick.
void tick() {
  // The card sounds each tick from the next interrupt on: the song's last
  // tick ends here, one period after the tick that found the song over.
  if (song.over && !song.ended) {
    song.end_clock = card_sample_clock();
    song.ended = true;
  }
  song_tick(double(card_sample_clock()) / card_mix_rate());
}

// --hq: a tick at the tracker's time; the song ends at the tick that finds it over.
bool hq_tick() {
  if (song_tick(hq_player->seconds())) return true;
  song.ended = true;
  return false;
}

// Each voice has the card's fixed gain, so busy modules need room: 0 dB up
// to 4 channels, 3 dB less for each doubling (sounds add up in power).
double default_amp_db(uint32_t channels) {
  return channels <= 4 ? 0.0 : -10 * std::log10(channels / 4.0);
}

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

// A module that ends early cut to what is there (with a line saying what
// is missing). Keeps the order table for the trace's pattern numbers.
bool check_module(const std::string& name, std::vector<uint8_t>& bytes, bool* changed, std::string* why) {
  using namespace xm_file;
  std::string warning;
  if (!xm_mend_truncated(bytes, &warning, why)) {
    *why = name + ": " + *why;
    return false;
  }
  *changed = !warning.empty();
  if (*changed) host_say("%s: %s\n", name.c_str(), warning.c_str());
  std::memcpy(song.orders, bytes.data() + MODULE_HEADER + ORDER, sizeof song.orders);
  return true;
}

std::string minutes(double seconds, int decimals) {
  if (seconds < 0) seconds = 0;
  // Rounded as shown first, so 59.9999 s is 1:00.000, not 0:60.000.
  const double unit = std::pow(10.0, decimals);
  seconds = std::nearbyint(seconds * unit) / unit;
  int whole = int(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%0*.*f", whole, decimals > 0 ? decimals + 3 : 2, decimals,
                seconds - 60.0 * whole);
  return text;
}

void print_info(const XmInfo& x, const SongTiming& t) {
  std::printf("title       %s\n", x.title.c_str());
  std::printf("tracker     %s\n", x.tracker.c_str());
  std::printf("format      XM %u.%02u, %s frequency table\n", x.version >> 8, x.version & 0xFF,
              x.linear ? "linear" : "Amiga");
  std::printf("channels    %u\n", x.channels);
  std::printf("patterns    %u (the song: %u order positions, restarting at %u)\n", x.patterns, x.song_length,
              x.restart);
  std::printf("instruments %u\n", x.instruments);
  std::printf("samples     %u (%llu bytes)\n", x.samples, static_cast<unsigned long long>(x.sample_bytes));
  std::printf("tempo       speed %u, %u BPM\n", x.speed, x.bpm);
  if (t.comes_back)
    std::printf("length      %s\n", minutes(t.length, 3).c_str());
  else
    std::printf("length      more than %.0f minutes (the song does not come back)\n", SONG_MAX_SECONDS / 60);
}

// The end of a render: the WAV completed, or removed after an interruption
// or a failure (`why`); the exit status.
int finish_wav(WavWriter& wav, std::string why) {
  if (stop_requested) {
    bool streamed = wav.streaming();
    wav.abort();
    host_say("interrupted; %s\n", streamed ? "the stream ends early" : "nothing written");
    return 1;
  }
  if (!why.empty() || (wav.is_open() && !wav.finish(&why))) {
    wav.abort();
    host_say("%s\n", why.c_str());
    return 1;
  }
  return 0;
}

// --hq: the song from the host's mixer, at its rate and channel count, up
// to the tick where it ends.
int render_wav_hq(const std::string& out_path, int channels) {
  WavWriter wav;
  std::string why;
  const uint32_t rate = hq_player->mixer().settings().rate;
  if (!out_path.empty() && !wav.open(out_path, rate, &why, uint32_t(channels))) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  std::vector<int16_t> out(4096 * 2);
  while (!hq_player->ended() && !stop_requested && why.empty()) {
    const size_t n = hq_player->render_s16(out.data(), 4096, channels, song.gain * playback_gain());
    if (wav.is_open() && n > 0) wav.write(out.data(), n, &why);
  }
  return finish_wav(wav, why);
}

int render_wav(const std::string& out_path) {
  WavWriter wav;
  std::string why;
  if (!out_path.empty() && !wav.open(out_path, RECORD_AUDIO_RATE, &why)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  CardAudio audio(RECORD_AUDIO_RATE);
  audio.set_gain(song.gain * playback_gain());
  std::vector<int16_t> out;
  uint64_t written = 0;
  auto write = [&](uint64_t limit) {
    uint64_t n = written >= limit ? 0 : std::min<uint64_t>(out.size() / 2, limit - written);
    if (wav.is_open() && n > 0 && !wav.write(out.data(), n, &why)) return false;
    written += n;
    out.clear();
    return true;
  };
  // Output up to the moment the song ended, not the rest of the last block.
  auto limit = [&]() -> uint64_t {
    if (!song.ended) return UINT64_MAX;
    uint32_t rate = card_mix_rate();
    return (song.end_clock * RECORD_AUDIO_RATE + rate - 1) / rate;
  };
  while (!song.ended && !stop_requested) {
    audio.advance(512, out);
    if (!write(limit())) break;
  }
  if (why.empty() && !stop_requested) {
    audio.finish(out);
    write(limit());
  }
  return finish_wav(wav, why);
}

// Keys from a terminal, one at a time and unechoed, while the song plays;
// the terminal is put back as it was on the way out.
class TerminalKeys {
 public:
  TerminalKeys() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~TerminalKeys() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  bool active() const { return active_; }
  // What arrived within `ms` (empty when nothing did).
  std::string read(int ms) {
    if (!active_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return "";
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return "";
    char buffer[32];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }

 private:
  termios saved_{};
  bool active_ = false;
};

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

// The status line: where the song is, its length, the level.
std::string status_line(const std::string& name, const SongTiming& timing, const std::string& total, bool paused) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  const PlayerState& ps = xm_player_state();
  float at = timing.row_start[(song.order & 255) * 256 + (song.row & 255)];
  double position = at >= 0           ? at
                    : hq_player != nullptr ? hq_player->seconds()
                                         : double(card_sample_clock()) / card_mix_rate();
  std::string level = playback_muted()            ? "  muted"
                      : playback_volume() != 100 ? "  vol " + std::to_string(playback_volume())
                                                 : "";
  char sync[16] = "";
  if (xm_effect7_is_sync) std::snprintf(sync, sizeof sync, "  sync 0x%02X", unsigned(music_sync.load()));
  char line[240];
  std::snprintf(line, sizeof line,
                "\r%s  order %3u/%-3u pattern %3u  row %3u/%-3u  speed %2u  bpm %3u%s  %s / %s%s%s \x1b[K",
                name.c_str(), song.order, ps.module ? ps.module->song_length : 0, song.orders[song.order & 255],
                song.row, song.rows, ps.speed, ps.bpm, sync, minutes(position, 1).c_str(), total.c_str(),
                level.c_str(), paused ? "  paused" : "");
  return line;
}

// `hq`: the host's mixer's settings (null: the card plays).
int play_live(const std::string& name, const SongTiming& timing, const HqSettings* hq) {
  // The audio library is loaded only now: linked in, it would cost more
  // start-up time than a short module's whole render.
  std::unique_ptr<CardAudio> audio;
  AudioDevice device;
  std::string why;
  auto fill = [&audio](int16_t* f, size_t n) {
    if (audio) {
      audio->render(f, n);
      return;
    }
    // The mixer runs the player: under the lock the keys take too.
    std::lock_guard<std::recursive_mutex> g(machine_lock());
    const size_t done = hq_player->render_s16(f, n, 2, song.gain * playback_gain());
    std::fill(f + 2 * done, f + 2 * n, int16_t(0));
  };
  const SdlAudioApi* sdl = sdl_audio_loaded(&why);
  if (sdl == nullptr || !device.open(sdl, hq ? hq->rate : 44100, fill, &why)) {
    host_say("no audio device (%s); use --wav OUT to render to a file\n", why.c_str());
    return 1;
  }
  if (hq) {
    HqSettings at_device = *hq;
    at_device.rate = device.rate();
    hq_player = std::make_unique<HqPlayer>(at_device, hq_tick);
  } else {
    audio = std::make_unique<CardAudio>(device.rate());
    audio->set_gain(song.gain * playback_gain());
  }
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
    if (audio) audio->set_gain(song.gain * playback_gain());
    if (!tty) continue;
    std::fputs(status_line(name, timing, total, paused).c_str(), stderr);
  }
  // Let the device play out what it holds.
  if (!stop_requested && !quit) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  device.close();
  if (tty) std::fputc('\n', stderr);
  return 0;
}

}  // namespace

namespace {

// What the command line asks for.
struct Request {
  std::string path, wav_path;
  bool trace = false, sync = false, info = false, loop = false, high = false;
  double amp_db = NAN;  // NAN: by channel count (0 dB with --hq)
  long volume = 100;
  HqSettings hq;  // --hq's output
  bool mono = false;
  bool hq_output = false;  // an --hq output option was given
};

// -1 to go on, else the exit status (after --help, --version or a usage error).
int parse_request(int argc, char** argv, Request& q) {
  auto flag = [](bool* b) { return [b](const char*) { return *b = true; }; };
  std::vector<CliOption> options = {
      {"--trace", nullptr, nullptr, flag(&q.trace)},
      {"--sync", nullptr, nullptr, flag(&q.sync)},
      {"--info", nullptr, nullptr, flag(&q.info)},
      {"--loop", nullptr, nullptr, flag(&q.loop)},
      {"--hq", nullptr, nullptr, flag(&q.high)},
      {"--amp", "-a", "a level in dB from -40 to 24", [&q](const char* v) { return parse_double(v, -40, 24, &q.amp_db); }},
      {"--volume", nullptr, "a volume from 0 to 100", [&q](const char* v) { return parse_long(v, 0, 100, &q.volume); }},
      {"--wav", nullptr, "a file name", [&q](const char* v) { return (q.wav_path = v), !q.wav_path.empty(); }},
  };
  for (CliOption o : hq_output_options(&q.hq, &q.mono)) {
    o.take = [&q, take = o.take](const char* v) { return (q.hq_output = true), take(v); };
    options.push_back(o);
  }
  bool have_path = false;
  std::string out, err;
  int status = cli_parse(argc, argv, options, USAGE, [&](const char* a) -> std::string {
    if (have_path) return "one module at a time";
    q.path = a;
    have_path = true;
    return "";
  }, &out, &err);
  const bool to_stdout = output_is_stdout(q.wav_path);
  if (status >= 0) {
  } else if (q.path.empty()) {
    status = usage_error("no module given", &err);
  } else if (q.info && (q.trace || q.loop || !q.wav_path.empty())) {
    status = usage_error("--info plays nothing: not with --wav, --trace or --loop", &err);
  } else if (q.loop && (q.trace || !q.wav_path.empty())) {
    status = usage_error("--loop plays until stopped: not with --wav or --trace", &err);
  } else if (q.hq_output && !q.high) {
    status = usage_error("--rate, --mono, --stereo-separation and --interpolation are for --hq", &err);
  } else if (q.path == "-" && to_stdout) {
    status = usage_error("the module and the WAV cannot both use standard input/output", &err);
  }
  return cli_say(status, out, err);
}

// The file the loader reads the module from: the module's own, or (for
// standard input's module, or one whose samples had to be reduced to fit the
// card, as the card's own players did) a temporary copy of `bytes`, named in
// *temporary. False with the message printed.
// `copy`: the loader cannot read the module by its own name (a stream, or
// cut to what it holds). `card`: its samples must fit the card.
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

// From here on the card's interrupt runs the song through tick(), at the
// requested level and quality.
// With --hq the host's mixer runs it instead (once it has its rate).
void hand_song_to_card(const Request& q) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  if (!q.high) tick_hook = tick;
  xm_player_state().exact_volume = q.high ? 1 : 0;
  const double db = !std::isnan(q.amp_db) ? q.amp_db
                    : q.high              ? 0.0
                                          : default_amp_db(xm_player_state().channel_count);
  song.gain = float(std::pow(10.0, db / 20));
}

// Starts the music from `load_path` (on the card, or loaded for the host's
// mixer); false with the message printed (`bytes`: the module, for the cause).
bool start_music(const std::string& load_path, const std::string& name, bool high, const std::vector<uint8_t>& bytes) {
  std::string console;
  machine_capture_console([&console](const char* t, size_t n) { console.append(t, n); });
  // Samples go straight into card memory: the same bytes as through the ports.
  bool started = high ? song_load_hq(load_path.c_str()) : music_start_with(load_path.c_str(), card_write_memory);
  machine_capture_console(nullptr);
  if (started) return true;
  uint8_t code = last_error;
  if (console.find("Correct ULTRASND") != std::string::npos)
    host_say("ULTRASND is set but unusable (expected e.g. ULTRASND=220,1,1,11,7)\n");
  else
    host_say("%s\n", load_message(name, code, xm_refusal_cause(bytes)).c_str());
  return false;
}

void stop_music(bool high) {
  if (high)
    xm_release();
  else
    music_stop();
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  host_end_on_out_of_memory();
  Request q;
  if (int status = parse_request(argc, argv, q); status >= 0) return status;
  const std::string name = q.path == "-" ? "standard input" : q.path;
  ModuleInput input;
  std::string why;
  bool cut = false;
  if (!xm_read_input(q.path, name, &input, &why) || !check_module(name, input.bytes, &cut, &why)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  std::vector<uint8_t>& bytes = input.bytes;
  XmInfo described;
  bool have_info = xm_info_read(bytes, &described, &why);
  song.trace = q.trace;
  song.loop = q.loop;
  if (output_is_stdout(q.wav_path)) song.trace_out = stderr;
  playback_set_volume(int(q.volume));

  // --hq holds the samples whole: room for the largest module's on its way.
  const uint32_t heap = uint32_t(std::max<uint64_t>(arenas::HIGH_HEAP_BYTES, q.high ? 2 * bytes.size() + (16u << 20) : 0));
  if (!machine_init(heap) || (!q.high && !card_install(card_port_from_environment()))) {
    host_say("out of memory\n");
    return 1;
  }
  file_source = FILE_SOURCE_HOST;
  xm_effect7_is_sync = q.sync ? 1 : 0;
  std::string load_path, temporary;
  if (!module_file(q.path, bytes, !input.regular || cut, !q.high, &load_path, &temporary)) return 1;
  bool started = start_music(load_path, name, q.high, bytes);
  // The length comes from a run of the player alone; the song then starts
  // over from a fresh load.
  SongTiming timing;
  const bool live = !q.info && !q.trace && q.wav_path.empty();
  if (started && (q.info || live)) {
    timing = song_measure(q.high ? SongClock::Tracker : SongClock::Card);
    stop_music(q.high);
    music_sync = 0;
    started = q.info || start_music(load_path, name, q.high, bytes);
  }
  if (!temporary.empty()) unlink(temporary.c_str());
  if (!started) return 1;
  if (q.info) {
    stop_music(q.high);
    if (!have_info) {
      host_say("%s: %s\n", name.c_str(), why.c_str());
      return 1;
    }
    print_info(described, timing);
    return 0;
  }
  hand_song_to_card(q);
  struct sigaction sa {};
  // A write waiting for a stalled reader gives up too (host/export/output_file.h).
  sa.sa_handler = [](int) {
    stop_requested = true;
    host_request_quit();
  };
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  HqSettings hq = q.hq;
  if (q.mono) hq.separation = 0;  // live: both sides alike
  const std::string shown = q.path == "-" ? "stdin" : q.path.substr(q.path.find_last_of('/') + 1);
  int status;
  if (live) {
    status = play_live(shown, timing, q.high ? &hq : nullptr);
  } else if (q.high) {
    hq_player = std::make_unique<HqPlayer>(q.hq, hq_tick);
    status = render_wav_hq(q.wav_path, q.mono ? 1 : 2);
  } else {
    status = render_wav(q.wav_path);
  }
  stop_music(q.high);
  return status;
}
