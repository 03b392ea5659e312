/*
 * Holds process-wide run state: the options, the program name that prefixes messages, the present
 * and exit hook lists, and the quit and abort machinery. Presents come in through
 * host_run_present_hooks, which counts them and calls each hook with the running total.
 * extender_exit runs the exit hooks in reverse and ends the process with the stored status. The
 * abort path keeps a fixed array of plain function pointers and an atomic count, so registering
 * and running clean-ups allocate nothing.
 */
#include "host/runtime.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "extender/extender.h"

namespace {
std::vector<std::function<void(uint64_t)>> present_hooks;
std::vector<std::function<void()>> exit_hooks;
uint64_t presents = 0, shown_presents = 0;
bool present_shown = true;
int exit_status = 0;

std::atomic<bool> quit_requested{false};
constexpr int MAX_ABORT_HOOKS = 4;
void (*abort_hooks[MAX_ABORT_HOOKS])() = {};
std::atomic<int> abort_hook_count{0};
}  // namespace

const char EXTENDER_BANNER[] = "Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo\r\n$";

namespace {
std::string name = "demo";
}  // namespace

const char* program_name() { return name.c_str(); }

void set_program_name(const char* argv0) {
  if (argv0 == nullptr || *argv0 == 0) return;
  const char* slash = std::strrchr(argv0, '/');
  // Only the part after the last '/' is kept: "/usr/bin/x" becomes "x".
  name = slash != nullptr ? slash + 1 : argv0;
}

void host_say(const char* format, ...) {
  std::fprintf(stderr, "%s: ", name.c_str());
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

RunOptions& run_options() {
  static RunOptions options;
  return options;
}

void host_on_present(std::function<void(uint64_t)> hook) { present_hooks.push_back(std::move(hook)); }
void host_presents_reset() {
  present_hooks.clear();
  presents = 0;
  shown_presents = 0;
  present_shown = true;
}
void host_on_exit(std::function<void()> hook) { exit_hooks.push_back(std::move(hook)); }
void host_set_exit_status(int status) { exit_status = status; }
uint64_t host_present_count() { return presents; }
uint64_t host_shown_count() { return shown_presents; }
bool host_present_shown() { return present_shown; }

// exchange returns the previous flag, so only the first caller sees true.
bool host_request_quit() { return !quit_requested.exchange(true); }
bool host_quit_requested() { return quit_requested.load(); }

void host_on_abort(void (*cleanup)()) {
  int n = abort_hook_count.load();
  for (int i = 0; i < n; ++i)
    if (abort_hooks[i] == cleanup) return;
  // A full table drops the new clean-up; a duplicate was already ignored above.
  if (n == MAX_ABORT_HOOKS) return;
  abort_hooks[n] = cleanup;
  abort_hook_count.store(n + 1);
}

void host_abort(int status) {
  for (int i = abort_hook_count.load() - 1; i >= 0; --i) abort_hooks[i]();
  // _exit skips atexit handlers and stdio flushing, unlike extender_exit.
  _exit(status);
}

void host_end_on_out_of_memory() {
  std::set_new_handler([] {
    host_say("out of memory\n");
    host_abort(1);
  });
}

void host_out_of_memory() {
  if (std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

void host_run_present_hooks(bool shown) {
  ++presents;
  if (shown) ++shown_presents;
  present_shown = shown;
  for (auto& h : present_hooks) h(presents);
  // Reset after the hooks, so outside a present host_present_shown reads true.
  present_shown = true;
}

void extender_exit() {
  for (auto it = exit_hooks.rbegin(); it != exit_hooks.rend(); ++it) (*it)();
  exit_hooks.clear();
  std::fflush(stdout);
  std::exit(exit_status);
}
