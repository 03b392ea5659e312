/*
 * Turns the command line into the fields of a RunOptions, one argument at a time. Flags set a
 * field. Options with a value read the argument after them, check it and step over it. Help and
 * version fill *out and end parsing at once. The export options (--record, --wav, --hashes) also
 * switch the run to headless. After the loop, window settings given for a headless run only add a
 * warning to *err and do not fail. The -1 result tells the start-up to go on; any other result is
 * the status to exit with.
 */
#include "host/options.h"

#include "host/cli.h"
#include "show_version.h"

namespace {
// Follows "usage: NAME".
const char USAGE[] =
    " [options]\n"
    "Plays the show in a window with sound; Escape leaves at any moment.\n"
    "\n"
    "  --help             show this text and exit\n"
    "  --headless         no window: run on a virtual clock (also chosen when\n"
    "                     no display can be opened)\n"
    "  --frames N         stop after N presented frames\n"
    "  --dump-frames DIR  write every presented frame to DIR as PNG\n"
    "  --fullscreen       start in fullscreen (F11 or Alt+Enter toggles)\n"
    "  --scale N          start with a window N times 320 x 240 (432 x 240 wide)\n"
    "  --fps N            frame rate of headless runs and recordings (default 60)\n"
    "  --record FILE      record the show headless: FILE.mp4 / FILE.mkv through\n"
    "                     ffmpeg, or DIR/ for numbered PNG frames and a WAV file\n"
    "  --wav FILE         record the sound alone to a WAV file (headless)\n"
    "  --hashes FILE      write a hash of every frame's picture and sound to FILE\n"
    "                     (- for standard output), headless\n"
    "  --part N           begin at part N (1-15): the show runs there unseen, as\n"
    "                     fast as it can, then goes on in the chosen mode\n"
    "  --volume N         sound level 0-100 (default 100)\n"
    "  --render-scale N   compute the show at N times 320 x 240 (1-4, default 1):\n"
    "                     every effect drawn at the finer resolution, same timing\n"
    "  --wide             compute the show on a wide frame, 432 x 240 (1.8:1) at\n"
    "                     each scale: the same vertical view, more at the sides\n"
    "  --version          show the version and exit\n"
    "\n"
    "Keys: Escape quits, Space pauses and resumes, Page Down or N goes to the\n"
    "next part, + and - change the volume, M mutes, F11 or Alt+Enter toggles\n"
    "fullscreen, F12 saves a screenshot (PNG) in the current directory.\n";
}  // namespace

int parse_options(int argc, char** argv, RunOptions* o, std::string* out, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // next is null when a is the last argument. The string options test for that and for an empty
    // value; parse_long is handed next as it is.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    long v = 0;
    // Builds "OPTION needs WHAT" and returns usage_error's status, so the first bad value stops
    // parsing.
    auto need = [&](const char* what) { return usage_error(a + " needs " + what, err); };
    if (a == "--help" || a == "-h") {
      *out = std::string("usage: ") + program_name() + USAGE;
      return 0;
    } else if (a == "--version") {
      *out = std::string(program_name()) + " " SHOW_VERSION "\n";
      return 0;
    } else if (a == "--part") {
      if (!parse_long(next, 1, 15, &v)) return need("a part from 1 to 15");
      o->part = int(v);
      // Steps over the value just read, so that it is not taken as an argument of its own.
      ++i;
    } else if (a == "--render-scale") {
      if (!parse_long(next, 1, 4, &v)) return need("a render scale from 1 to 4");
      o->render_scale = int(v);
      ++i;
    } else if (a == "--volume") {
      if (!parse_long(next, 0, 100, &v)) return need("a volume from 0 to 100");
      o->volume = int(v);
      ++i;
    } else if (a == "--wide") {
      o->wide = true;
    } else if (a == "--headless") {
      o->headless = true;
    } else if (a == "--fullscreen") {
      o->fullscreen = true;
    } else if (a == "--frames") {
      if (!parse_long(next, 1, 100000000, &v)) return need("a frame count of 1 or more");
      // Kept as a long; the range allows up to 100000000 frames.
      o->frames = v;
      ++i;
    } else if (a == "--scale") {
      if (!parse_long(next, 1, 16, &v)) return need("a scale from 1 to 16");
      o->scale = int(v);
      ++i;
    } else if (a == "--fps") {
      if (!parse_long(next, 10, 240, &v)) return need("a frame rate from 10 to 240");
      o->fps = int(v);
      ++i;
    } else if (a == "--dump-frames") {
      // Only presence is checked here; whether DIR can be written is found out at start-up,
      // through frame_dump_open.
      if (next == nullptr || *next == 0) return need("a directory");
      o->dump_frames = next;
      ++i;
    } else if (a == "--record") {
      if (next == nullptr || *next == 0) return need("a file or directory");
      o->record = next;
      // Being headless also makes --fullscreen or --scale bring up the warning after the loop.
      o->headless = true;
      ++i;
    } else if (a == "--wav") {
      if (next == nullptr || *next == 0) return need("a file");
      o->wav = next;
      o->headless = true;
      ++i;
    } else if (a == "--hashes") {
      if (next == nullptr || *next == 0) return need("a file");
      o->hashes = next;
      o->headless = true;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a, err);
    } else {
      return usage_error("unexpected argument " + a + " (demo takes options only)", err);
    }
  }
  // Window settings do nothing without a window: say so, and go on.
  if (o->headless && (o->fullscreen || o->scale != 0)) {
    // Names the first export option that is set, else --headless. For example, "--wav a.wav
    // --fullscreen" adds "--fullscreen has no effect with --wav (no window)".
    const char* with = !o->record.empty() ? "--record"
                       : !o->wav.empty()  ? "--wav"
                       : !o->hashes.empty() ? "--hashes"
                                            : "--headless";
    const char* which = o->fullscreen && o->scale != 0 ? "--fullscreen and --scale have"
                        : o->fullscreen                ? "--fullscreen has"
                                                       : "--scale has";
    *err += std::string(program_name()) + ": " + which + " no effect with " + with + " (no window)\n";
  }
  return -1;
}
