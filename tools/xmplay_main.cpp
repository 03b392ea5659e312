// xmplay: plays any XM module from disk through the show's own loader, player
// and emulated sound card. Renders to a WAV file as fast as it can, prints a
// row trace, or plays through the audio device with a one-line status.
//
// The song ends where it would start over: at the first row that plays a
// second time other than by a pattern loop (the end of the order list, a
// jump or break backwards).
#include <SDL.h>
#include <signal.h>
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

#include "driver/files.h"
#include "extender/extender.h"
#include "host/audio_output.h"
#include "host/gf1_card.h"
#include "host/machine.h"
#include "host/output_file.h"
#include "host/recorder.h"
#include "host/recorder_wav.h"
#include "music/music.h"
#include "music/xm_format.h"
#include "music/xm_load.h"
#include "music/xm_player.h"
#include "tools/xm_fit.h"

namespace {

const char USAGE[] =
    "usage: xmplay [options] FILE.xm\n"
    "Plays an XM module through the show's player and emulated sound card, once\n"
    "through the song (up to where it would start over).\n"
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
    "  --help      show this text\n"
    "\n"
    "Samples beyond the card's 1 MiB are reduced until they fit (16-bit ones\n"
    "to 8-bit, largest first, then the largest at half rate), with one line\n"
    "saying so.\n"
    "\n"
    "Without --wav or --trace it plays through the audio device and shows the\n"
    "position on one status line; Ctrl-C stops. Exit status: 0 played, 1 the\n"
    "file cannot be loaded or played or the WAV not written, 2 usage error.\n";

constexpr double MAX_SECONDS = 3600.0;  // a module that never comes back stops here

struct Song {
  uint8_t orders[256] = {};
  uint8_t visited[256][32] = {};  // a bit per order position and row
  bool previous_row_loops = false;
  uint32_t previous_order = 0, previous_row = 0;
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

bool seen(uint32_t order, uint32_t row) { return (song.visited[order & 255][(row >> 3) & 31] >> (row & 7)) & 1; }
void mark(uint32_t order, uint32_t row, bool on) {
  uint8_t& b = song.visited[order & 255][(row >> 3) & 31];
  uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
  b = on ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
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
  xm_tick();
  if (!row_tick || ps.row == nullptr) return;
  // The row just played (jumps and breaks have already moved the player's
  // own position on to the next one).
  uint32_t order = 0, row = 0;
  xm_play_position(&order, &row);
  song.order = order;
  song.row = row;
  song.rows = ps.pattern ? ps.pattern->rows : 0;
  uint64_t clock = card_sample_clock();
  if (!repeat) {
    bool loop_back = song.previous_row_loops && order == song.previous_order && row <= song.previous_row;
    if (loop_back) {
      // The loop plays its rows again: they are not the song starting over.
      for (uint32_t r = row; r <= song.previous_row && r < 256; ++r) mark(order, r, false);
    } else if (seen(order, row)) {
      song.over = true;
    }
    mark(order, row, true);
    song.previous_order = order;
    song.previous_row = row;
    song.previous_row_loops = false;
    for (uint32_t c = 0; c < ps.channel_count; ++c)
      if (ps.row[c].command == CmdPatternLoop && ps.row[c].parameter != 0) song.previous_row_loops = true;
  }
  if (song.trace && !song.over && !repeat)
    std::fprintf(song.trace_out, "t=%.3f order=%u pattern=%u row=%u speed=%u bpm=%u sync=0x%02X\n",
                double(clock) / card_mix_rate(), order, song.orders[order & 255], row, ps.speed, ps.bpm,
                unsigned(music_sync.load()));
  if (double(clock) / card_mix_rate() >= MAX_SECONDS && !song.over) {
    std::fprintf(stderr, "xmplay: stopping after %.0f minutes: the song does not come back\n", MAX_SECONDS / 60);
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

// Checks what the loader does not: that the file is there and says it is an
// XM module. Keeps the order table for the trace's pattern numbers.
bool check_file(const std::string& path, std::string* why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  char head[0x150];
  f.read(head, sizeof head);
  if (f.gcount() < 0x50 || std::memcmp(head, "Extended Module: ", 17) != 0) {
    *why = path + ": not an XM module";
    return false;
  }
  if (f.gcount() < std::streamsize(sizeof head)) {
    *why = path + ": not a valid XM module (truncated)";
    return false;
  }
  std::memcpy(song.orders, head + 0x50, 256);
  return true;
}

int render_wav(const std::string& out_path) {
  WavWriter wav;
  std::string why;
  if (!out_path.empty() && !wav.open(out_path, RECORD_AUDIO_RATE, &why)) {
    std::fprintf(stderr, "xmplay: %s\n", why.c_str());
    return 1;
  }
  CardAudio audio(RECORD_AUDIO_RATE);
  audio.set_gain(song.gain);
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
    std::fprintf(stderr, "xmplay: interrupted; %s\n", streamed ? "the stream ends early" : "nothing written");
    return 1;
  }
  if (!why.empty() || (wav.is_open() && !wav.finish(&why))) {
    wav.abort();
    std::fprintf(stderr, "xmplay: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

int play_live(const std::string& path) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "xmplay: no audio (%s); use --wav OUT to render to a file\n", SDL_GetError());
    return 1;
  }
  static std::unique_ptr<CardAudio> audio;
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = [](void*, Uint8* bytes, int length) {
    audio->render(reinterpret_cast<int16_t*>(bytes), size_t(length) / 4);
  };
  audio = std::make_unique<CardAudio>(44100);
  audio->set_gain(song.gain);
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (dev == 0) {
    std::fprintf(stderr, "xmplay: no audio device (%s); use --wav OUT to render to a file\n", SDL_GetError());
    return 1;
  }
  if (have.freq != 44100) {
    audio = std::make_unique<CardAudio>(uint32_t(have.freq));
    audio->set_gain(song.gain);
  }
  SDL_PauseAudioDevice(dev, 0);
  bool tty = isatty(STDERR_FILENO);
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  while (!song.ended && !stop_requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!tty) continue;
    char line[200];
    {
      std::lock_guard<std::recursive_mutex> g(machine_lock());
      const PlayerState& ps = xm_player_state();
      double t = double(card_sample_clock()) / card_mix_rate();
      std::snprintf(line, sizeof line,
                    "\r%s  order %3u/%-3u pattern %3u  row %3u/%-3u  speed %2u  bpm %3u  sync 0x%02X  %02d:%04.1f ",
                    name.c_str(), song.order, ps.module ? ps.module->song_length : 0,
                    song.orders[song.order & 255], song.row, song.rows, ps.speed, ps.bpm,
                    unsigned(music_sync.load()), int(t) / 60, t - 60 * (int(t) / 60));
    }
    std::fputs(line, stderr);
  }
  // Let the device play out what it holds.
  if (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SDL_CloseAudioDevice(dev);
  if (tty) std::fputc('\n', stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, wav_path;
  bool trace = false, sync = false;
  double amp_db = NAN;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--sync") {
      sync = true;
    } else if (a == "-a" || a == "--amp") {
      char* end = nullptr;
      double db = i + 1 < argc ? std::strtod(argv[i + 1], &end) : 0;
      if (i + 1 >= argc || end == argv[i + 1] || *end != 0 || !(db >= -40 && db <= 24)) {
        std::fprintf(stderr, "xmplay: %s needs a level in dB from -40 to 24\n%s", a.c_str(), USAGE);
        return 2;
      }
      amp_db = db;
      ++i;
    } else if (a == "--wav") {
      if (i + 1 >= argc || argv[i + 1][0] == 0) {
        std::fprintf(stderr, "xmplay: --wav needs a file name\n%s", USAGE);
        return 2;
      }
      wav_path = argv[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "xmplay: unknown option %s\n%s", a.c_str(), USAGE);
      return 2;
    } else if (path.empty()) {
      path = a;
    } else {
      std::fprintf(stderr, "xmplay: one module at a time\n%s", USAGE);
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "xmplay: no module given\n%s", USAGE);
    return 2;
  }
  std::string why;
  if (!check_file(path, &why)) {
    std::fprintf(stderr, "xmplay: %s\n", why.c_str());
    return 1;
  }
  song.trace = trace;
  if (output_is_stdout(wav_path)) song.trace_out = stderr;

  machine_init();
  card_install(audio_card_port());
  file_source = FILE_SOURCE_HOST;
  xm_effect7_is_sync = sync ? 1 : 0;
  std::string console;
  machine_capture_console([&console](const char* t, size_t n) { console.append(t, n); });
  // Samples beyond the card's memory are reduced, as the card's own players
  // did; the reduced module is loaded from a temporary file.
  std::string load_path = path, reduced;
  {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    xmfit::Fit fit;
    if (xmfit::fit_card(bytes, CARD_MAX_MEMORY, &fit) && fit.changed) {
      const char* tmp = std::getenv("TMPDIR");
      std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/xmplay_XXXXXX";
      int fd = mkstemp(name.data());
      bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
      if (fd >= 0) close(fd);
      if (!written) {
        std::fprintf(stderr, "xmplay: cannot write the reduced module to %s: %s\n", name.c_str(), std::strerror(errno));
        if (fd >= 0) unlink(name.c_str());
        return 1;
      }
      reduced = load_path = name;
      std::fprintf(stderr, "xmplay: %s\n", xmfit::describe(fit, CARD_MAX_MEMORY).c_str());
    }
  }
  bool started = music_start(load_path.c_str());
  if (!reduced.empty()) unlink(reduced.c_str());
  machine_capture_console(nullptr);
  if (!started) {
    uint8_t code = last_error;
    if (console.find("Correct ULTRASND") != std::string::npos)
      std::fprintf(stderr, "xmplay: ULTRASND is set but unusable (expected e.g. ULTRASND=220,1,1,11,7)\n");
    else
      std::fprintf(stderr, "xmplay: %s\n", load_message(path, code).c_str());
    return 1;
  }
  {
    std::lock_guard<std::recursive_mutex> g(machine_lock());
    tick_hook = tick;
    if (std::isnan(amp_db)) amp_db = default_amp_db(xm_player_state().channel_count);
  }
  song.gain = float(std::pow(10.0, amp_db / 20));
  signal(SIGINT, [](int) { stop_requested = true; });

  int status = trace || !wav_path.empty() ? render_wav(wav_path) : play_live(path);
  music_stop();
  return status;
}
