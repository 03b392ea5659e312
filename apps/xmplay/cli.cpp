#include "apps/xmplay/cli.h"

#include <vector>

#include "host/cli.h"
#include "host/export/output_file.h"

namespace xmplay {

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

}  // namespace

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

}  // namespace xmplay
