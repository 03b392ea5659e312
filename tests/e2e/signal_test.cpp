// SIGINT and SIGTERM in every mode, at start-up and during the show: the
// program leaves as Escape makes it, through the one exit path with the
// closing line (status 0 for a watched show; an export fails with status 1
// and leaves the old files as they were); a stream whose reader stalls does
// not hold it; a second signal ends it at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

const std::string DEMO = std::string(BIN_DIR) + "/demo";
const char CLOSING[] = "Thank you for watching";
using Clock = std::chrono::steady_clock;

// A child's run: its process, and its output (standard output and error) in
// a file.
struct Child {
  pid_t pid = -1;
  std::string log;
};

// Starts `argv` through the shell's search path. With `blocked`, SIGINT and
// SIGTERM are blocked across the exec: a signal sent at once waits for the
// program itself, as one that comes before it could install anything.
Child start(const std::vector<std::string>& argv, const std::string& log, bool blocked) {
  Child c{-1, log};
  sigset_t both, old;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  if (blocked) sigprocmask(SIG_BLOCK, &both, &old);
  c.pid = fork();
  if (c.pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (blocked) sigprocmask(SIG_SETMASK, &old, nullptr);
  return c;
}

bool wait_for_text(const Child& c, const char* text, double seconds) {
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    if (slurp(c.log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The exit status, or -1 if the child did not end by itself within
// `seconds` (it is then killed) or ended by a signal.
int finish(const Child& c, double seconds) {
  int status = 0;
  for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(c.pid, SIGKILL);
  waitpid(c.pid, &status, 0);
  return -1;
}

enum class When { StartUp, MidShow };

struct Mode {
  const char* name;
  std::vector<std::string> args;  // after the program; "@" is the scratch directory
  bool exports;
};

void run_mode(const Mode& m, When when, int sig) {
  Scratch dir;
  std::vector<std::string> argv = {DEMO};
  // Every file an export names holds an older version, which must stay.
  std::vector<std::string> old;
  for (const std::string& a : m.args) {
    argv.push_back(a[0] == '@' ? dir.path() + a.substr(1) : a);
    if (a[0] == '@' && a.back() != '/') {
      old.push_back(a.substr(2));
      std::ofstream(argv.back()) << "the old " << old.back() << "\n";
    }
  }
  const std::string log = "/tmp/signal_test_" + std::to_string(getpid()) + ".log";
  Child c = start(argv, log, when == When::StartUp);
  if (when == When::StartUp) {
    kill(c.pid, sig);
  } else {
    // The music has started and frames are being made.
    ASSERT_TRUE(wait_for_text(c, "Found GUS", 30)) << slurp(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    kill(c.pid, sig);
  }
  int status = finish(c, 30);
  std::string out = slurp(log);
  std::remove(log.c_str());
  EXPECT_EQ(status, m.exports ? 1 : 0) << out;
  EXPECT_NE(out.find(CLOSING), std::string::npos) << out;
  if (m.exports) {
    EXPECT_NE(out.find("interrupted"), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
    std::sort(old.begin(), old.end());
    EXPECT_EQ(dir.entries(), old);
    for (const std::string& f : old) EXPECT_EQ(slurp(dir / f), "the old " + f + "\n");
  }
}

TEST(Signals, EveryHeadlessModeLeavesThroughTheExitPath) {
  std::vector<Mode> modes = {
      {"watched", {"--headless"}, false},
      {"sound", {"--wav", "@/show.wav"}, true},
      {"frames", {"--record", "@/frames/"}, true},
      {"hashes", {"--hashes", "@/h.txt"}, true},
      {"sound and hashes", {"--wav", "@/show.wav", "--hashes", "@/h.txt"}, true},
  };
  if (have_program("ffmpeg")) modes.push_back({"video", {"--record", "@/show.mp4"}, true});
  struct Case {
    When when;
    int sig;
  };
  const Case cases[] = {
      {When::StartUp, SIGINT}, {When::StartUp, SIGTERM}, {When::MidShow, SIGINT}, {When::MidShow, SIGTERM}};
  for (const Mode& m : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ", " + strsignal(c.sig) +
                   (c.when == When::StartUp ? " at start-up" : " mid-show"));
      run_mode(m, c.when, c.sig);
    }
  }
}

// Bytes waiting in a pipe's buffer.
int unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// A stream into a FIFO whose reader stops reading holds the show in a
// write; a reader that leaves makes the write fail. Either way the run ends
// with status 1 and says how many bytes went into the stream: exactly what
// the reader got or could still get.
TEST(Signals, AStalledStreamEndsAtTheFirstSignalAndSaysWhatItGot) {
  std::vector<std::vector<std::string>> exports = {{"--wav"}, {"--hashes"}};
  if (have_program("ffmpeg")) exports.push_back({"--record"});
  for (const auto& e : exports) {
    for (bool leaves : {false, true}) {
      SCOPED_TRACE(e[0] + (leaves ? ", the reader leaves" : ", the reader stops reading"));
      Scratch dir;
      const std::string fifo = dir / "fifo", log = dir / "log";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      // Not inherited: the program would be a reader of its own stream.
      int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      Child c = start({DEMO, e[0], fifo}, log, false);
      size_t got = 0;
      char buffer[65536];
      auto guard = Clock::now() + std::chrono::minutes(5);  // a hang, not a pace
      while (got < 8192 && Clock::now() < guard) {
        ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0) got += size_t(n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_GE(got, 8192u) << slurp(log);
      if (leaves) {
        close(reader);
      } else {
        // The show goes on until the FIFO is full (a sound stream's writes,
        // one to a page, fill three quarters of it), then waits in a write.
        const int half = fcntl(reader, F_GETPIPE_SZ) / 2;
        while (unread(reader) < half && Clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(unread(reader), half) << slurp(log);
        kill(c.pid, SIGINT);
      }
      int status = finish(c, 120);
      std::string out = slurp(log);
      EXPECT_EQ(status, 1) << out;
      EXPECT_NE(out.find(CLOSING), std::string::npos) << out;
      std::smatch said;
      ASSERT_TRUE(std::regex_search(out, said, std::regex("failed \\((.*)\\); ([0-9]+) bytes went to " + fifo + "\n")))
          << out;
      EXPECT_EQ(said[1].str(), leaves ? "cannot write " + fifo + ": Broken pipe" : "interrupted");
      if (leaves) {
        EXPECT_GE(std::stoul(said[2].str()), got);
      } else {
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got += size_t(n);
        close(reader);
        EXPECT_EQ(std::stoul(said[2].str()), got);
      }
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "log"}));
    }
  }
}

// A FIFO without a reader: the program says what it waits for, then goes on
// when a reader comes, or ends at a signal.
TEST(Signals, AFifoWithoutAReaderIsWaitedForAndSaidSo) {
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "interrupted while waiting" : "a reader comes");
    Scratch dir;
    const std::string fifo = dir / "fifo", log = dir / "log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child c = start({DEMO, "--frames", "30", "--hashes", fifo}, log, false);
    ASSERT_TRUE(wait_for_text(c, ("demo: waiting for a reader on " + fifo + "\n").c_str(), 120)) << slurp(log);
    std::string hashes;
    if (interrupt) {
      kill(c.pid, SIGINT);
    } else {
      int reader = open(fifo.c_str(), O_RDONLY);
      ASSERT_GE(reader, 0);
      char buffer[4096];
      for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) hashes.append(buffer, size_t(n));
      close(reader);
    }
    int status = finish(c, 120);
    std::string out = slurp(log);
    EXPECT_EQ(status, interrupt ? 1 : 0) << out;
    if (interrupt) {
      EXPECT_NE(out.find("demo: interrupted while waiting for a reader on " + fifo + "\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("Display System"), std::string::npos) << "the show did not start: " << out;
    } else {
      ASSERT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 31) << hashes;
      EXPECT_EQ(hashes.compare(hashes.rfind('\n', hashes.size() - 2) + 1, 6, "sound "), 0) << hashes;
    }
  }
}

// An encoder that ignores SIGTERM and reads nothing (a stand-in named
// ffmpeg first on the search path) holds the program after the first
// signal, in its exit path; the second ends it at once, removing what was
// half-written.
TEST(Signals, ASecondSignalEndsAProgramThatCannotLeaveAtOnce) {
  Scratch dir;
  const std::string bin = dir / "bin", log = dir / "log";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::ofstream(bin + "/ffmpeg") << "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n";
  ASSERT_EQ(chmod((bin + "/ffmpeg").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  Child c = start({"env", "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), DEMO, "--record", dir / "show.mp4"},
                  log, false);
  ASSERT_TRUE(wait_for_text(c, "Found GUS", 120)) << slurp(log);
  kill(c.pid, SIGINT);
  // The show has left; the program waits for its encoder, which will never end.
  ASSERT_TRUE(wait_for_text(c, CLOSING, 120)) << slurp(log);
  int status = 0;
  EXPECT_EQ(waitpid(c.pid, &status, WNOHANG), 0) << slurp(log);
  kill(c.pid, SIGINT);
  EXPECT_EQ(finish(c, 120), 128 + SIGINT) << slurp(log);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bin", "log"}));
}

TEST(Signals, AWindowLeavesThroughTheExitPath) {
  if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run not installed";
  Scratch dir;
  struct Case {
    const char* wait_for;  // the signal follows this line
    int sig;
  };
  // Right after the banner the window is still being opened.
  const Case cases[] = {{"Vask of Kestrinavo", SIGINT}, {"Found GUS", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + c.wait_for);
    const std::string pid_file = dir / "pid", log = dir / "log";
    std::remove(pid_file.c_str());
    std::remove(log.c_str());
    // The X client libraries keep allocations past exit that a leak checker
    // cannot attribute (as in the window test).
    Child x = start({"env", "ASAN_OPTIONS=detect_leaks=0", "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh",
                     "-c", "echo $$ > " + pid_file + "; exec " + DEMO + " --scale 1"},
                    log, false);
    ASSERT_TRUE(wait_for_text(x, c.wait_for, 30)) << slurp(log);
    pid_t demo = std::stoi(slurp(pid_file));
    if (c.wait_for[0] == 'F') std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(demo, c.sig);
    int status = finish(x, 30);
    std::string out = slurp(log);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(CLOSING), std::string::npos) << out;
    EXPECT_EQ(out.find("running headless"), std::string::npos) << out;
  }
}

TEST(Signals, TheProgressLineMakesWayForTheClosingLine) {
  // On a terminal the recorder keeps a progress line; after an interrupt the
  // closing line takes its place and it is not drawn again.
  Scratch dir;
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string target = dir / "frames/";
    execl(DEMO.c_str(), DEMO.c_str(), "--record", target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  bool sent = false;
  Clock::time_point shown{};
  for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
    pollfd p{terminal, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // the program has ended
      out.append(buffer, size_t(n));
    }
    if (shown == Clock::time_point{} && out.find("recording ") != std::string::npos) shown = Clock::now();
    if (!sent && shown != Clock::time_point{} && Clock::now() - shown > std::chrono::milliseconds(300)) {
      kill(pid, SIGINT);
      sent = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  ASSERT_TRUE(sent) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  size_t bye = out.find(CLOSING);
  ASSERT_NE(bye, std::string::npos) << out;
  EXPECT_EQ(out.compare(bye - 4, 4, "\r\x1b[K"), 0) << out.substr(bye - 80, 100);
  EXPECT_EQ(out.find("\rrecording ", bye), std::string::npos) << out.substr(bye);
  EXPECT_NE(out.find("interrupted", bye), std::string::npos) << out.substr(bye);
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
