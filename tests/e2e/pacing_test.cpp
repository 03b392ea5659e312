// Frame pacing in real time, alone and in a real window on a private X
// server: the frames come at the display's rate, and the wait for the next
// one sleeps instead of polling. The window test prints the figures it
// measures (frame intervals, wake-ups of the pacing thread per second).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/runtime.h"
#include "host/video.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Xvfb on a display number of its own choosing; stopped with the test.
struct XServer {
  pid_t pid = -1;
  std::string display;
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", std::to_string(fds[1]).c_str(), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c;
    while (poll(&p, 1, 300000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~XServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1) + 0.5)];
}

TEST(Pacing, InRealTimeTheWaitSleepsAndReleasesOnTime) {
  machine_init();
  machine_set_time_source(TimeSource::Real);
  pit_set_refresh_hz(60.0);
  frame_clock_start();
  frame_clock_wait_and_advance();
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  std::vector<float> deltas;
  for (int i = 0; i < 30; ++i) {
    frame_clock_wait_and_advance();
    deltas.push_back(frame_delta);
  }
  getrusage(RUSAGE_THREAD, &after);
  frame_clock_stop();
  std::sort(deltas.begin(), deltas.end());
  const float min = frame_clock_min_frame_time();
  const double unit_ms = 17045.0 / 1193.182;
  std::printf("frames released %.3f ms (median), %.3f ms (longest) after the refresh period of %.3f ms\n",
              (deltas[15] - min) * unit_ms, (deltas.back() - min) * unit_ms, min * unit_ms);
  RecordProperty("late_median_ms", std::to_string((deltas[15] - min) * unit_ms));
  // How late a release comes depends on the machine's load; that it never
  // comes early does not.
  EXPECT_GT(deltas.front(), min);
  // One sleep a frame (and a second when woken a little early), not a poll.
  // A wait entered after its frame was already due (the thread held off the
  // processor for a whole frame) needs none, so a busy machine may show
  // fewer; a poll shows next to none.
  const long sleeps = after.ru_nvcsw - before.ru_nvcsw;
  std::printf("%ld sleeps for 30 frames\n", sleeps);
  EXPECT_LE(sleeps, 60);
  EXPECT_GE(sleeps, 15) << "the wait did not sleep";
}

TEST(Pacing, AWindowGetsItsFramesAtTheDisplayRateWithFewWakeUps) {
  if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb not installed";
  // The X client libraries keep allocations past exit that a leak checker
  // cannot attribute, and timings under a sanitizer say nothing.
  if (SANITIZED) GTEST_SKIP() << "not under a sanitizer";
  XServer x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display.c_str(), 1);
  machine_init();
  vbe_install(vbe_default_adapter());
  keyboard_install();
  std::string why;
  ASSERT_TRUE(video_sdl_open(&why)) << why;
  ASSERT_TRUE(ds32_init());
  ASSERT_TRUE(ds32_set_mode(320, 240, 0));
  const double period_ms = frame_clock_min_frame_time() * 17045.0 / 1193.182;

  // Two intervals: between releases (the frame clock's frame_delta, what
  // the pacing decides) and between the pictures handed to the window.
  std::vector<Clock::time_point> shown;
  std::vector<double> released;
  host_on_present([&](uint64_t) { shown.push_back(Clock::now()); });
  constexpr int FRAMES = 300;
  for (int i = 0; i < 10; ++i) ds32_present();  // the window settles
  shown.clear();
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  for (int i = 0; i < FRAMES; ++i) {
    ds32_present();
    released.push_back(frame_delta * 17045.0 / 1193.182);
  }
  getrusage(RUSAGE_THREAD, &after);
  ds32_shutdown();
  host_presents_reset();  // the hook holds this test's locals

  std::vector<double> intervals;
  for (size_t i = 1; i < shown.size(); ++i)
    intervals.push_back(std::chrono::duration<double, std::milli>(shown[i] - shown[i - 1]).count());
  const double seconds = std::chrono::duration<double>(shown.back() - shown.front()).count();
  const double median = percentile(intervals, 0.5), p95 = percentile(intervals, 0.95);
  const double release_median = percentile(released, 0.5), release_p95 = percentile(released, 0.95);
  const double wakeups = double(after.ru_nvcsw - before.ru_nvcsw) / seconds;
  std::printf("refresh period %.3f ms; frames released every %.3f ms (median), %.3f ms (95th percentile); "
              "shown every %.3f ms (median), %.3f ms (95th percentile); "
              "%.0f wake-ups a second (%.1f a frame)\n",
              period_ms, release_median, release_p95, median, p95, wakeups, wakeups * period_ms / 1000.0);
  RecordProperty("release_median_ms", std::to_string(release_median));
  RecordProperty("shown_median_ms", std::to_string(median));
  RecordProperty("shown_p95_ms", std::to_string(p95));
  RecordProperty("wakeups_per_second", std::to_string(wakeups));

  // The intervals are figures (a loaded machine stretches them); what load
  // cannot change: no frame is released before the display's period, every
  // frame reaches the window once, and in order.
  EXPECT_GT(*std::min_element(released.begin(), released.end()), period_ms);
  EXPECT_EQ(shown.size(), size_t(FRAMES));
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  // The wait sleeps until shortly before the frame is due: a few wake-ups a
  // frame, where polling with short sleeps woke some forty times. Counted per
  // frame, not per second, so a slow machine does not change it.
  const double wakeups_per_frame = double(after.ru_nvcsw - before.ru_nvcsw) / FRAMES;
  EXPECT_LT(wakeups_per_frame, 8.0);
}

}  // namespace
