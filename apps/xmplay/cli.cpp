/*
 * Turns xmplay's command line into a Request: the options write into it through small lambdas, and
 * the positional arguments become the playlist. Options that contradict each other are then
 * rejected as usage errors. parse_request builds the option table and appends the --hq output
 * options, wrapped so that giving one of them is recorded. It then runs cli_parse and tests the
 * combinations in a fixed order, so only the first conflict found is reported. hq_output_options
 * holds those output options, each writing into the settings passed to it.
 */
#include "apps/xmplay/cli.h"

#include <cstring>
#include <limits>

#include "apps/xmplay/song.h"
#include "host/cli.h"
#include "host/export/output_file.h"

namespace xmplay {

namespace {

// Follows "usage: NAME".
const char USAGE[] =
    " [options] FILE.xm...\n"
    "Plays XM (FastTracker 2) modules: through the audio device with a live\n"
    "screen and a tracker player's keys, into a WAV file as fast as it can, as\n"
    "a trace of the rows played, or as a description. Each song plays once,\n"
    "up to where it would start over. Several files are a playlist; FILE -\n"
    "reads a module from standard input.\n"
    "\n"
    "Playing:\n"
    "  --start TIME  begin each song at TIME (90, 1:30, 1:30.5 or 1:02:03)\n"
    "  --end TIME    stop each song at TIME (it may end sooner)\n"
    "  --loop        play each song over and over until stopped or skipped\n"
    "  --shuffle     play the files in a random order (the screen shows the\n"
    "                seed that --seed takes to play the same order again)\n"
    "  --seed N      the order --shuffle plays, the same for the same N\n"
    "  --volume N    sound level 0-100 (default 100; squared: 50 is -12 dB)\n"
    "  -a, --amp DB  amplification in dB (-40 .. 24); without it the card's\n"
    "                level leaves headroom by channel count (0 dB for 4\n"
    "                channels, 3 dB less for each doubling); --hq's is 0 dB for\n"
    "                any count\n"
    "  --hq          the module as its author heard it in the tracker: ticks of\n"
    "                exactly 2.5/BPM s, every voice at its exact pitch from its\n"
    "                sample in full (16-bit stays 16-bit, any size), volumes\n"
    "                without the card's 1/64 steps, one level whatever the\n"
    "                channel count with headroom (where loud voices meet, a\n"
    "                soft limiter bends peaks above -0.3 dB instead of clipping\n"
    "                them). Without --hq it sounds as the show's sound card\n"
    "                played it: the card's timer (songs up to 2 % fast), its\n"
    "                1 MiB, and with 15 or more channels a lower mixing rate\n"
    "  --sync        read effect 7 as the show's sync command (it sets\n"
    "                music_sync) instead of tremolo\n"
    "\n"
    "Output of --hq (live or with --wav):\n"
    "  --rate HZ     output rate, 8000 to 192000 (default 44100; live, the\n"
    "                device's)\n"
    "  --mono        one channel (a WAV of one channel; live, both sides alike)\n"
    "  --stereo-separation PERCENT  0 (mono) to 200; 100, the default, pans\n"
    "                as the module does\n"
    "  --interpolation none|linear|cubic  between a sample's values: none (the\n"
    "                nearest value, the hard edges of the trackers of old),\n"
    "                linear, or cubic (Catmull-Rom, the default)\n"
    "\n"
    "Instead of playing (one FILE):\n"
    "  --wav OUT     render to OUT, a 16-bit stereo 44,100 Hz WAV file (--hq:\n"
    "                at its --rate and channels), as fast as possible (a file\n"
    "                is replaced only once complete; a FIFO, a device or - for\n"
    "                standard output is written as a stream);\n"
    "                with --start and --end, that stretch of the song, to the\n"
    "                sample as it lies in the whole song's render\n"
    "  --trace       print one line per row played (also with --wav; a row\n"
    "                that a pattern delay repeats is listed once):\n"
    "                  t=SECONDS order=N pattern=N row=N speed=N bpm=N sync=0xHH\n"
    "                t is the row's start in seconds of music, sync is\n"
    "                music_sync after the row's first tick\n"
    "  --info        print what each FILE is: title, tracker, format, channels,\n"
    "                patterns, instruments, samples, length, instrument names\n"
    "\n"
    "  --version     show the version and exit\n"
    "  --help        show this text\n"
    "\n"
    "Without --hq, samples beyond the card's 1 MiB are reduced until they fit\n"
    "(16-bit ones to 8-bit, largest first, then the largest at half rate),\n"
    "with one line saying so. A module that ends early plays what is there,\n"
    "with one line saying what is missing.\n"
    "\n"
    "Keys while playing (H shows them on the screen):\n"
    "  Space        pause / resume\n"
    "  Left Right   back / on 10 seconds\n"
    "  Down Up      back / on 1 minute\n"
    "  PgUp PgDn    previous / next order position (also [ and ])\n"
    "  N P          next / previous file of the playlist\n"
    "  + -          volume up / down by 10\n"
    "  M            mute\n"
    "  I            the instruments' names\n"
    "  H ?          this list\n"
    "  Q Ctrl-C     quit\n"
    "On a terminal the screen shows the song's title and tracker, where it is\n"
    "(order, pattern, row, time and length), a level meter per channel and the\n"
    "playlist's place; elsewhere a plain line per song and event.\n"
    "\n"
    "A file of a playlist that cannot be loaded is reported in one line and\n"
    "skipped. Exit status: 0 played, 1 a file could not be loaded or played\n"
    "(the others still play) or the WAV not written, 2 usage error.\n";

}  // namespace

int parse_request(int argc, char** argv, Request& q) {
  // Each flag option gets a take that sets its bool and returns true, which cli_parse reads as
  // accepted.
  auto flag = [](bool* b) { return [b](const char*) { return *b = true; }; };
  bool have_end = false;
  // --seed is parsed into this long and is copied to q.seed as unsigned only after parsing.
  long seed = 0;
  bool hq_output = false;  // an --hq output option was given
  std::vector<CliOption> options = {
      {"--trace", nullptr, nullptr, flag(&q.trace)},
      {"--sync", nullptr, nullptr, flag(&q.sync)},
      {"--info", nullptr, nullptr, flag(&q.info)},
      {"--loop", nullptr, nullptr, flag(&q.loop)},
      {"--hq", nullptr, nullptr, flag(&q.high)},
      {"--shuffle", nullptr, nullptr, flag(&q.shuffle)},
      {"--seed", nullptr, "a whole number from 0 up",
       [&](const char* v) { return q.seeded = parse_long(v, 0, std::numeric_limits<long>::max(), &seed); }},
      {"--amp", "-a", "a level in dB from -40 to 24", [&q](const char* v) { return parse_double(v, -40, 24, &q.amp_db); }},
      {"--volume", nullptr, "a volume from 0 to 100", [&q](const char* v) { return parse_long(v, 0, 100, &q.volume); }},
      {"--wav", nullptr, "a file name", [&q](const char* v) { return (q.wav_path = v), !q.wav_path.empty(); }},
      {"--start", nullptr, "a time such as 90, 1:30 or 1:30.5",
       [&q](const char* v) { return parse_clock(v, MAX_SECONDS, &q.start); }},
      {"--end", nullptr, "a time such as 90, 1:30 or 1:30.5",
       [&](const char* v) { return have_end = parse_clock(v, MAX_SECONDS, &q.end); }},
  };
  // Each option is copied and its take replaced by one that marks hq_output and then calls the
  // original. The original is captured by value, so the wrapper does not call itself.
  for (CliOption o : hq_output_options(&q.hq, &q.mono)) {
    o.take = [&hq_output, take = o.take](const char* v) { return (hq_output = true), take(v); };
    options.push_back(o);
  }
  bool stdin_taken = false;
  std::string out, err;
  // The positional callback returns an error text, or "" to accept. "-" is taken once, and any
  // other path any number of times, in the order given.
  int status = cli_parse(argc, argv, options, USAGE, [&](const char* a) -> std::string {
    const std::string path = a;
    if (path == "-" && stdin_taken) return "standard input (-) can be given only once";
    stdin_taken = stdin_taken || path == "-";
    q.paths.push_back(path);
    return "";
  }, &out, &err);
  // The seed is at most the largest long, so the conversion keeps its value.
  q.seed = uint64_t(seed);
  // Without --end the song's own end applies.
  if (!have_end) q.end = NAN;
  const bool to_stdout = output_is_stdout(q.wav_path);
  // A --start of 0 counts as not given.
  const bool times = q.start > 0 || have_end;
  // A status of 0 or more means cli_parse has already finished (help, version or an error it
  // printed), so the checks are skipped. Otherwise the first branch that matches decides: a file
  // with --info --loop --start 10 reports the --wav, --trace or --loop conflict, not the time one.
  if (status >= 0) {
  } else if (q.paths.empty()) {
    status = usage_error("no module given", &err);
  } else if (q.info && (q.trace || q.loop || !q.wav_path.empty())) {
    status = usage_error("--info plays nothing: not with --wav, --trace or --loop", &err);
  } else if (q.info && times) {
    status = usage_error("--info plays nothing: not with --start or --end", &err);
  } else if (q.loop && (q.trace || !q.wav_path.empty())) {
    status = usage_error("--loop plays until stopped: not with --wav or --trace", &err);
  } else if (q.loop && have_end) {
    status = usage_error("--loop plays until stopped: not with --end", &err);
  } else if (q.paths.size() > 1 && (q.trace || !q.wav_path.empty())) {
    status = usage_error("--wav and --trace take one module (several files are a playlist to play)", &err);
  } else if (hq_output && !q.high) {
    status = usage_error("--rate, --mono, --stereo-separation and --interpolation are for --hq", &err);
  } else if (q.seeded && !q.shuffle) {
    status = usage_error("--seed sets the order of --shuffle: not without it", &err);
  } else if (have_end && q.end <= q.start) {
    status = usage_error("--end must come after --start", &err);
  } else if (stdin_taken && to_stdout) {
    status = usage_error("the module and the WAV cannot both use standard input/output", &err);
  }
  // The status, -1 when nothing ended the parse, goes through cli_say together with the texts
  // gathered in out and err.
  return cli_say(status, out, err);
}

// On a value that is out of range or not among the names, each take returns false and leaves
// *settings as it was.
std::vector<CliOption> hq_output_options(HqSettings* s, bool* mono) {
  return {
      {"--rate", nullptr, "a rate in Hz from 8000 to 192000",
       [s](const char* v) {
         long r = 0;
         if (!parse_long(v, 8000, 192000, &r)) return false;
         s->rate = uint32_t(r);
         return true;
       }},
      {"--mono", nullptr, nullptr, [mono](const char*) { return *mono = true; }},
      {"--stereo-separation", nullptr, "a width in percent from 0 to 200",
       [s](const char* v) {
         long w = 0;
         if (!parse_long(v, 0, 200, &w)) return false;
         s->separation = int(w);
         return true;
       }},
      {"--interpolation", nullptr, "none, linear or cubic",
       [s](const char* v) {
         // A missing value is refused before strcmp could read it.
         if (v == nullptr) return false;
         if (std::strcmp(v, "none") == 0) s->interpolation = HqInterpolation::None;
         else if (std::strcmp(v, "linear") == 0) s->interpolation = HqInterpolation::Linear;
         else if (std::strcmp(v, "cubic") == 0) s->interpolation = HqInterpolation::Cubic;
         else return false;
         return true;
       }},
  };
}

}  // namespace xmplay
