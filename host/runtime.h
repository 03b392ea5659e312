// How this run of the program is set up, and the hooks host back ends hang
// on the frame and exit events.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct RunOptions {
  bool headless = false;      // asked for, or no display could be opened
  bool fullscreen = false;
  int scale = 0;              // initial window scale; 0 = fit the desktop
  long frames = -1;           // stop after this many shown frames (-1: no limit)
  std::string dump_frames;    // directory for PNG frames, empty = none
  int fps = 60;               // headless frame rate
  std::string record;         // video file or DIR/ (recorder)
  std::string wav;            // sound alone
  std::string hashes;         // per-frame picture and sound hashes ("-": stdout)
  int part = 0;               // begin showing at this part (1-15); 0 = from the start
  int volume = 100;           // 0-100
  int render_scale = 1;       // the show computed at 320 n x 240 n (1-4)
  bool wide = false;          // the wide frame: 432 n x 240 n
};

RunOptions& run_options();

// The name the program was started as, for its messages ("demo" until set
// from argv[0]: installed, the show is "kestrinavo").
const char* program_name();
void set_program_name(const char* argv0);
// A message on standard error after the program's name ("demo: ...").
void host_say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The start-up line the extender prints before anything else.
extern const char EXTENDER_BANNER[];

// Called after every present with the number of presents so far (a seek's
// included: the show's clock and sound follow them all).
void host_on_present(std::function<void(uint64_t presents)> hook);
// A new run in the same process (tests, tools that open the headless show
// again): every present hook is dropped and presents count from zero, so the
// headless clock and the sound start at the new run's first frame instead of
// where the last run ended. Call it before anything hangs hooks for the run.
void host_presents_reset();
// Called once from extender_exit before the process ends (last added runs first).
void host_on_exit(std::function<void()> hook);
// Sets the exit status reported by extender_exit (0 unless an export failed).
void host_set_exit_status(int status);
// SIGINT, SIGTERM, SIGHUP (handled from the start of main): the first asks the
// show to leave as Escape does, and the keyboard port reads Escape from then
// on; a second ends the process at once. host_request_quit is true for the
// first request. All four are safe inside a signal handler.
bool host_request_quit();
bool host_quit_requested();
// A clean-up for a process that ends at once (no locks, no allocation: it
// runs inside the signal handler); a few at most.
void host_on_abort(void (*cleanup)());
// Runs those clean-ups, last added first, and ends the process with `status`.
[[noreturn]] void host_abort(int status);
// Sets a new handler that ends the program as a failed start does: one line,
// "NAME: out of memory", the clean-ups above, status 1.
void host_end_on_out_of_memory();
// An allocation outside operator new (a C library's) that failed goes where
// a failed new goes: to the new handler when one is set, else std::bad_alloc.
[[noreturn]] void host_out_of_memory();
// Runs the present hooks (from the Set Display Start listener). `shown` is
// false for the presents of a seek, which nobody sees, records or hashes.
void host_run_present_hooks(bool shown = true);
uint64_t host_present_count();
// Presents that were shown; inside a present hook, whether this one is.
uint64_t host_shown_count();
bool host_present_shown();
