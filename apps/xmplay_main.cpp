// xmplay: plays any XM module from disk through the show's own loader, player
// and emulated sound card. Renders to a WAV file as fast as it can, prints a
// row trace, describes the module, or plays through the audio device with a
// one-line status and a tracker player's keys.
//
// The song ends where it would start over: at the first row that plays a
// second time other than by a pattern loop (the end of the order list, a
// jump or break backwards).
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
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/xm_fit.h"
#include "apps/xm_info.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "host/cli.h"
#include "host/export/output_file.h"
#include "host/export/recorder.h"
#include "host/export/recorder_wav.h"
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
    "  --wav OUT   render to OUT, a 16-bit stereo 44,100 Hz WAV file, as fast as\n"
    "              possible (a file is replaced only once complete; a FIFO, a\n"
    "              device or - for standard output is written as a stream)\n"
    "  --trace     print one line per row played (also with --wav; a row that\n"
    "              a pattern delay repeats is listed once):\n"
    "                t=SECONDS order=N pattern=N row=N speed=N bpm=N sync=0xHH\n"
    "              t is the row's start in seconds of music, sync is music_sync\n"
    "              after the row's first tick\n"
    "  -a, --amp DB  amplification in dB (-40 .. 24); without it the level\n"
    "              leaves headroom by channel count (0 dB for 4 channels,\n"
    "              3 dB less for each doubling)\n"
    "  --sync      read effect 7 as the show's sync command (it sets music_sync)\n"
    "              instead of tremolo, as the show's own module needs\n"
    "  --volume N  sound level 0-100 (default 100; squared: 50 is -12 dB)\n"
    "  --loop      play the song over and over until stopped (not with --wav)\n"
    "  --hq        high quality: every voice mixed at 44,100 Hz at its exact\n"
    "              pitch, cubic interpolation, 256 pan positions, volumes\n"
    "              without the card's 1/64 steps. The module as its author heard\n"
    "              it in the tracker; without --hq it sounds as the show's sound\n"
    "              card played it (with 15 or more channels at a lower mixing\n"
    "              rate, low notes up to a quarter semitone out of tune)\n"
    "  --info      print what the module is: title, format, channels, patterns,\n"
    "              instruments, samples and length; plays nothing\n"
    "  --version   show the version and exit\n"
    "  --help      show this text\n"
    "\n"
    "Samples beyond the card's 1 MiB are reduced until they fit (16-bit ones\n"
    "to 8-bit, largest first, then the largest at half rate), with one line\n"
    "saying so.\n"
    "\n"
    "Without --wav or --trace it plays through the audio device and shows the\n"
    "position and the song's length on one status line. Keys (on a terminal):\n"
    "Space pauses, Left and Right go to the previous and next order position,\n"
    "+ and - change the volume, M mutes, Q or Ctrl-C stops. Exit status: 0\n"
    "played, 1 the file cannot be loaded or played or the WAV not written, 2\n"
    "usage error.\n";

constexpr double MAX_SECONDS = 3600.0;  // a module that never comes back stops here

// Which rows have played, to find where the song starts over: at the first
// row that plays a second time other than by a pattern loop.
struct Walk {
  uint8_t visited[256][32] = {};  // a bit per order position and row
  bool previous_row_loops = false;
  uint32_t previous_order = 0, previous_row = 0;

  bool seen(uint32_t order, uint32_t row) const { return (visited[order & 255][(row >> 3) & 31] >> (row & 7)) & 1; }
  void mark(uint32_t order, uint32_t row, bool on) {
    uint8_t& b = visited[order & 255][(row >> 3) & 31];
    uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
    b = on ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
  }
  // A row played (not a pattern delay's repeat of it); true when it is the
  // song coming back.
  bool row_played(uint32_t order, uint32_t row, const PlayerState& ps) {
    bool back = false;
    bool loop_back = previous_row_loops && order == previous_order && row <= previous_row;
    if (loop_back) {
      // The loop plays its rows again: they are not the song starting over.
      for (uint32_t r = row; r <= previous_row && r < 256; ++r) mark(order, r, false);
    } else if (seen(order, row)) {
      back = true;
    }
    mark(order, row, true);
    previous_order = order;
    previous_row = row;
    previous_row_loops = false;
    for (uint32_t c = 0; c < ps.channel_count; ++c)
      if (ps.row[c].command == CmdPatternLoop && ps.row[c].parameter != 0) previous_row_loops = true;
    return back;
  }
  // After a jump to `order`: as if the song had played every position
  // before it and none from it on.
  void restart_at(uint32_t order) {
    *this = Walk{};
    for (uint32_t o = 0; o < order && o < 256; ++o)
      for (uint8_t& b : visited[o]) b = 0xFF;
  }
};

struct Song {
  uint8_t orders[256] = {};
  Walk walk;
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

// --hq: what each voice's values of a tick become on the card's high-quality
// voices. The output stage writes a tick's values at the next interrupt, so
// they are taken after the tick and handed over at the next one, at the same
// sample as the registers.
struct HqVoice {
  bool pending = false;
  double frequency = 0;
  float volume = 0;
  uint8_t pan = 128;
};
struct Hq {
  bool on = false;
  HqVoice voices[XM_MAX_CHANNELS];
};
Hq hq;

double pitch_frequency(const PlayerState& ps, int32_t p) {
  if (p < ps.pitch_min) p = ps.pitch_min;
  if (p > ps.pitch_max) p = ps.pitch_max;
  if (!ps.linear) return double(XM_PERIOD_HZ) / p;
  return 8363.0 * std::exp2((p - 48 * 256) / 3072.0);
}

void hq_take_tick() {
  const PlayerState& ps = xm_player_state();
  const Voice* voices = xm_voices();
  for (uint32_t c = 0; c < ps.channel_count && c < XM_MAX_CHANNELS; ++c) {
    const Voice& v = voices[c];
    HqVoice& h = hq.voices[c];
    if (v.flags & VOICE_PITCH)
      h.frequency = pitch_frequency(ps, (v.flags & VOICE_PITCH_TEMP) ? v.temp_pitch : v.base_pitch);
    if (v.flags & VOICE_VOLUME) h.volume = float((v.final_volume + v.final_fraction / 65536.0) / 64.0);
    if (v.flags & VOICE_PAN) h.pan = v.final_panning;
    if (v.flags & (VOICE_PITCH | VOICE_VOLUME | VOICE_PAN)) h.pending = true;
  }
}

void hq_hand_over() {
  for (int c = 0; c < int(XM_MAX_CHANNELS); ++c) {
    HqVoice& h = hq.voices[c];
    if (!h.pending) continue;
    h.pending = false;
    card_hq_voice(c, h.frequency, h.volume, h.pan);
  }
}


// Runs in the card's interrupt, in place of xm_tick.
void tick() {
  PlayerState& ps = xm_player_state();
  // The card sounds each tick from the next interrupt on: the song's last
  // tick ends here, one period after the tick that found the song over.
  if (song.over && !song.ended) {
    song.end_clock = card_sample_clock();
    song.ended = true;
  }
  bool row_tick = ps.tick + 1 >= ps.speed;
  bool repeat = row_tick && ps.pattern_delay > 1;
  if (hq.on) hq_hand_over();
  xm_tick();
  if (hq.on) hq_take_tick();
  if (!row_tick || ps.row == nullptr) return;
  // The row just played (jumps and breaks have already moved the player's
  // own position on to the next one).
  uint32_t order = 0, row = 0;
  xm_play_position(&order, &row);
  song.order = order;
  song.row = row;
  song.rows = ps.pattern ? ps.pattern->rows : 0;
  uint64_t clock = card_sample_clock();
  if (!repeat && song.walk.row_played(order, row, ps)) {
    if (song.loop) {
      // Another pass begins here.
      song.walk = Walk{};
      song.walk.row_played(order, row, ps);
    } else {
      song.over = true;
    }
  }
  if (song.trace && !song.over && !repeat)
    std::fprintf(song.trace_out, "t=%.3f order=%u pattern=%u row=%u speed=%u bpm=%u sync=0x%02X\n",
                double(clock) / card_mix_rate(), order, song.orders[order & 255], row, ps.speed, ps.bpm,
                unsigned(music_sync.load()));
  if (!song.loop && double(clock) / card_mix_rate() >= MAX_SECONDS && !song.over) {
    host_say("stopping after %.0f minutes: the song does not come back\n", MAX_SECONDS / 60);
    song.over = true;
  }
}

// Each voice has the card's fixed gain, so busy modules need room: 0 dB up
// to 4 channels, 3 dB less for each doubling (sounds add up in power).
double default_amp_db(uint32_t channels) {
  return channels <= 4 ? 0.0 : -10 * std::log10(channels / 4.0);
}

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

// The module's bytes: the file's, or standard input's for "-".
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

// Checks what the loader does not: that the bytes say they are an XM
// module. Keeps the order table for the trace's pattern numbers.
bool check_module(const std::string& name, const std::vector<uint8_t>& bytes, std::string* why) {
  using namespace xm_file;
  if (bytes.size() < MODULE_HEADER + ORDER || std::memcmp(bytes.data() + ID, ID_TEXT, ID_BYTES) != 0) {
    *why = name + ": not an XM module";
    return false;
  }
  if (bytes.size() < MODULE_HEADER + MODULE_HEADER_BYTES) {
    *why = name + ": not a valid XM module (truncated)";
    return false;
  }
  std::memcpy(song.orders, bytes.data() + MODULE_HEADER + ORDER, sizeof song.orders);
  return true;
}

// The song's length and when each row first starts, found by running the
// player alone (no card, no sound) tick by tick, each tick a period of the
// card's timer at the tempo then in effect. Leaves the player at the end.
struct Timing {
  double length = 0;             // seconds until the song starts over
  bool comes_back = true;        // false: it played MAX_SECONDS without
  std::vector<float> row_start;  // [order * 256 + row]; -1 for rows never played
};

double timer_period(uint8_t bpm) { return (256 - gus_timer_count(bpm)) * GF1_TIMER2_UNIT_US * 1e-6; }

Timing measure_song() {
  Timing t;
  t.row_start.assign(256 * 256, -1.0f);
  Walk walk;
  PlayerState& ps = xm_player_state();
  // The timer starts with the module's tempo; its first period ends in the
  // first tick. Every interrupt sets the period from the tempo so far.
  double now = timer_period(ps.bpm);
  for (;;) {
    double period = timer_period(ps.bpm);
    bool row_tick = ps.tick + 1 >= ps.speed;
    bool repeat = row_tick && ps.pattern_delay > 1;
    xm_tick();
    if (row_tick && ps.row != nullptr && !repeat) {
      uint32_t order = 0, row = 0;
      xm_play_position(&order, &row);
      // The tick that comes back still sounds the song's last tick, until the
      // next interrupt: there the song ends (as a WAV render ends it).
      if (walk.row_played(order, row, ps)) {
        t.length = now + period;
        return t;
      }
      float& start = t.row_start[(order & 255) * 256 + (row & 255)];
      if (start < 0) start = float(now);
    }
    if (ps.pattern == nullptr || now >= MAX_SECONDS) {
      t.comes_back = false;
      t.length = now;
      return t;
    }
    now += period;
  }
}

std::string minutes(double seconds, int decimals) {
  if (seconds < 0) seconds = 0;
  int whole = int(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%0*.*f", whole, decimals > 0 ? decimals + 3 : 2, decimals,
                seconds - 60.0 * whole);
  return text;
}

void print_info(const XmInfo& x, const Timing& t) {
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
    std::printf("length      more than %.0f minutes (the song does not come back)\n", MAX_SECONDS / 60);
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
std::string status_line(const std::string& name, const Timing& timing, const std::string& total, bool paused) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  const PlayerState& ps = xm_player_state();
  float at = timing.row_start[(song.order & 255) * 256 + (song.row & 255)];
  double position = at >= 0 ? at : double(card_sample_clock()) / card_mix_rate();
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

}  // namespace

namespace {

// What the command line asks for.
struct Request {
  std::string path, wav_path;
  bool trace = false, sync = false, info = false, loop = false, high = false;
  double amp_db = NAN;  // NAN: by channel count
  long volume = 100;
};

// -1 to go on, else the exit status (after --help, --version or a usage error).
int parse_request(int argc, char** argv, Request& q) {
  auto flag = [](bool* b) { return [b](const char*) { return *b = true; }; };
  const std::vector<CliOption> options = {
      {"--trace", nullptr, nullptr, flag(&q.trace)},
      {"--sync", nullptr, nullptr, flag(&q.sync)},
      {"--info", nullptr, nullptr, flag(&q.info)},
      {"--loop", nullptr, nullptr, flag(&q.loop)},
      {"--hq", nullptr, nullptr, flag(&q.high)},
      {"--amp", "-a", "a level in dB from -40 to 24", [&q](const char* v) { return parse_double(v, -40, 24, &q.amp_db); }},
      {"--volume", nullptr, "a volume from 0 to 100", [&q](const char* v) { return parse_long(v, 0, 100, &q.volume); }},
      {"--wav", nullptr, "a file name", [&q](const char* v) { return (q.wav_path = v), !q.wav_path.empty(); }},
  };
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
  } else if (q.path == "-" && to_stdout) {
    status = usage_error("the module and the WAV cannot both use standard input/output", &err);
  }
  return cli_say(status, out, err);
}

// The file the loader reads the module from: the module's own, or (for
// standard input's module, or one whose samples had to be reduced to fit the
// card, as the card's own players did) a temporary copy of `bytes`, named in
// *temporary. False with the message printed.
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

// From here on the card's interrupt runs the song through tick(), at the
// requested level and quality.
void hand_song_to_card(const Request& q) {
  std::lock_guard<std::recursive_mutex> g(machine_lock());
  tick_hook = tick;
  hq.on = q.high;
  xm_player_state().exact_volume = q.high ? 1 : 0;
  // The voices' first values (their starting pans) reach the card at the first interrupt.
  if (q.high) hq_take_tick();
  const double db = std::isnan(q.amp_db) ? default_amp_db(xm_player_state().channel_count) : q.amp_db;
  song.gain = float(std::pow(10.0, db / 20));
}

// Starts the music from `load_path`; false with the message printed.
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

}  // namespace

int main(int argc, char** argv) {
  set_program_name(argv[0]);
  host_end_on_out_of_memory();
  Request q;
  if (int status = parse_request(argc, argv, q); status >= 0) return status;
  const std::string name = q.path == "-" ? "standard input" : q.path;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_module(q.path, &bytes, &why) || !check_module(name, bytes, &why)) {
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
  hand_song_to_card(q);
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
