#include "host/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extender/extender.h"

namespace {
std::vector<std::function<void(uint64_t)>> present_hooks;
std::vector<std::function<void()>> exit_hooks;
uint64_t presents = 0;
int exit_status = 0;
}  // namespace

const char EXTENDER_BANNER[] = "Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo\r\n$";

RunOptions& run_options() {
  static RunOptions options;
  return options;
}

void host_on_present(std::function<void(uint64_t)> hook) { present_hooks.push_back(std::move(hook)); }
void host_on_exit(std::function<void()> hook) { exit_hooks.push_back(std::move(hook)); }
void host_set_exit_status(int status) { exit_status = status; }
uint64_t host_present_count() { return presents; }

void host_run_present_hooks() {
  ++presents;
  for (auto& h : present_hooks) h(presents);
}

void extender_exit() {
  for (auto it = exit_hooks.rbegin(); it != exit_hooks.rend(); ++it) (*it)();
  exit_hooks.clear();
  std::fflush(stdout);
  std::exit(exit_status);
}
