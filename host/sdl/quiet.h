// The sound and display client libraries that SDL loads while it probes for
// devices print their own diagnostics to standard error (eight lines when
// there is no sound card); the program says in one line of its own what it
// found, so their chatter is dropped while they probe.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

template <typename Probe>
auto without_library_chatter(Probe probe) {
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  auto result = probe();
  std::fflush(stderr);
  if (saved >= 0) {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  if (null >= 0) ::close(null);
  return result;
}
