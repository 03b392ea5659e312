#include "host/export/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/runtime.h"

namespace {
constexpr int MAX_LINK_HOPS = 40;
constexpr size_t BUFFER_BYTES = 64 * 1024;
// How long a waiting write sleeps between looks at a request to quit.
constexpr int WAIT_SLICE_MS = 100;

std::string error_text(int error) { return std::strerror(error); }

// The descriptor `p` names when it lies in this process's own descriptor
// directory (/proc/self/fd/N, /proc/PID/fd/N, /dev/fd/N, a thread's), else
// -1. Such an entry is a link whose text ("pipe:[N]", "socket:[N]") is no
// path to follow: the descriptor itself is the target.
int descriptor_named(const std::string& p) {
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos) return -1;
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) return -1;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
  std::string r = real;
  if (r.compare(0, own.size(), own) != 0) return -1;
  r.erase(0, own.size());
  bool thread = r.compare(0, 5, "task/") == 0 && r.size() > 8 &&
                r.find_first_not_of("0123456789", 5) == r.size() - 3;
  if (r != "fd" && !(thread && r.compare(r.size() - 3, 3, "/fd") == 0)) return -1;
  return std::atoi(base.c_str());
}

// Descriptor 1, or one on the same file or pipe.
bool is_stdout(int fd) {
  struct stat a, b;
  return fd == STDOUT_FILENO || (::fstat(fd, &a) == 0 && ::fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev &&
                                 a.st_ino == b.st_ino);
}

bool resolve_descriptor(const std::string& asked, int fd, OutputTarget* t, std::string* why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = "cannot write " + asked + ": " + error_text(errno);
    return false;
  }
  if (S_ISBLK(st.st_mode)) {
    *why = "cannot write to " + asked + ": not a file, FIFO or character device";
    return false;
  }
  // The name it leads to, when it has one, for telling whether two outputs
  // meet; a pipe's or socket's text is no name.
  char link[PATH_MAX];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  std::string name = n > 0 && link[0] == '/' ? std::string(link, size_t(n)) : "";
  if (S_ISDIR(st.st_mode)) {
    *t = {OutputKind::Directory, name.empty() ? proc : name, fd};
    return true;
  }
  if (name.empty()) name = is_stdout(fd) ? "-" : "/dev/fd/" + std::to_string(fd);
  *t = {OutputKind::Descriptor, name, fd};
  return true;
}

// Waits until `fd` takes bytes: false (errno EINTR) once the program is
// asked to quit or *stop is set while it waits.
bool wait_writable(int fd, const std::atomic<bool>* stop) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, WAIT_SLICE_MS);
    if (r > 0) return true;  // room, or an error the write will name
    if (r < 0 && errno != EINTR) return false;
    if (host_quit_requested() || (stop != nullptr && stop->load())) {
      errno = EINTR;
      return false;
    }
  }
}
}  // namespace

bool output_resolve(const std::string& asked, OutputTarget* t, std::string* why) {
  if (asked == "-") return resolve_descriptor(asked, STDOUT_FILENO, t, why);
  std::string p = asked;
  for (int hops = 0; hops <= MAX_LINK_HOPS; ++hops) {
    int fd = descriptor_named(p);
    if (fd >= 0) return resolve_descriptor(asked, fd, t, why);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        *t = {OutputKind::NewFile, p};
        return true;
      }
      *why = "cannot use " + asked + ": " + error_text(errno);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      char link[PATH_MAX];
      ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
      if (n <= 0) {
        *why = "cannot follow the link " + p + ": " + error_text(errno);
        return false;
      }
      std::string next(link, size_t(n));
      size_t slash = p.rfind('/');
      if (next[0] != '/' && slash != std::string::npos) next = p.substr(0, slash + 1) + next;
      p = next;
      continue;
    }
    if (S_ISREG(st.st_mode)) *t = {OutputKind::RegularFile, p};
    else if (S_ISDIR(st.st_mode)) *t = {OutputKind::Directory, p};
    else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) *t = {OutputKind::Stream, p};
    else {
      *why = "cannot write to " + asked + ": not a file, FIFO or character device";
      return false;
    }
    return true;
  }
  *why = "cannot use " + asked + ": " + error_text(ELOOP);
  return false;
}

bool output_is_stdout(const std::string& asked) {
  if (asked.empty()) return false;
  OutputTarget t;
  std::string ignored;
  return output_resolve(asked, &t, &ignored) && t.kind == OutputKind::Descriptor && is_stdout(t.fd);
}

bool output_write_all(int fd, const void* data, size_t count, bool blocking, const std::atomic<bool>* stop,
                      uint64_t* written) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    if (blocking && !wait_writable(fd, stop)) return false;
    ssize_t w = ::write(fd, p, blocking ? std::min<size_t>(count, PIPE_BUF) : count);
    if (w < 0) {
      if (errno == EINTR) continue;
      // (A shared descriptor may have been left non-blocking by its owner.)
      if (errno == EAGAIN && wait_writable(fd, stop)) continue;
      return false;
    }
    p += w;
    count -= size_t(w);
    if (written != nullptr) *written += uint64_t(w);
  }
  return true;
}

bool OutputFile::fail(const std::string& what, int error, std::string* why) {
  *why = what + " " + asked_ + ": " + error_text(error);
  return false;
}

namespace {
// A device that refuses every byte (/dev/full) says so to a write of none;
// a pipe, a terminal or /dev/null takes it as nothing.
bool takes_bytes(int fd, int* error) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::write(fd, "", 0) >= 0) return true;
  *error = errno;
  return false;
}
}  // namespace

bool OutputFile::open(const std::string& asked, std::string* why) {
  abort();
  asked_ = asked;
  written_ = 0;
  cancelled_ = false;
  shared_ = false;
  int error = 0;
  if (!output_resolve(asked, &target_, why)) return false;
  switch (target_.kind) {
    case OutputKind::Directory:
      *why = "cannot write " + asked + ": it is a directory";
      return false;
    case OutputKind::Descriptor:
      // The caller's own stream (its file description is shared with
      // whoever opened it, so it keeps its blocking mode).
      fd_ = ::fcntl(target_.fd, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) return fail("cannot write", errno, why);
      if (!takes_bytes(fd_, &error)) {
        abort();
        return fail("cannot write", error, why);
      }
      streaming_ = shared_ = true;
      return true;
    case OutputKind::Stream: {
      // No O_CREAT, no O_TRUNC: a device or FIFO is written, never made. A
      // FIFO without a reader is tried again until one comes, or until a
      // signal asks the program to quit. The descriptor stays non-blocking:
      // a write that waits can then give up.
      for (bool said = false;; said = true) {
        fd_ = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ >= 0 || errno != ENXIO) break;
        if (host_quit_requested()) {
          *why = "interrupted while waiting for a reader on " + asked;
          return false;
        }
        if (!said) host_say("waiting for a reader on %s\n", asked.c_str());
        ::usleep(20000);
      }
      if (fd_ < 0) return fail("cannot open", errno, why);
      struct stat st;
      if (::fstat(fd_, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        abort();
        *why = "cannot write " + asked + ": it changed while it was opened";
        return false;
      }
      if (!takes_bytes(fd_, &error)) {
        abort();
        return fail("cannot write", error, why);
      }
      streaming_ = true;
      return true;
    }
    case OutputKind::NewFile:
    case OutputKind::RegularFile: {
      // A fresh, exclusive name: nothing that already exists is opened.
      std::string pattern = target_.path + ".XXXXXX.part";
      fd_ = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
      if (fd_ < 0) return fail("cannot create", errno, why);
      temp_ = pattern;
      streaming_ = false;
      // The replacement keeps the old file's permissions; a new file gets
      // the usual ones.
      struct stat st;
      mode_t mode;
      if (target_.kind == OutputKind::RegularFile && ::stat(target_.path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
      } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
      }
      ::fchmod(fd_, mode);
      return true;
    }
  }
  return false;
}

bool OutputFile::flush(std::string* why) {
  bool ok = output_write_all(fd_, buffer_.data(), buffer_.size(), shared_, &cancelled_, &written_);
  int error = errno;
  buffer_.clear();
  return ok || fail("cannot write", error, why);
}

bool OutputFile::write(const void* data, size_t count, std::string* why) {
  if (fd_ < 0) return fail("cannot write", EBADF, why);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), b, b + count);
  // A stream's reader gets each piece as it comes; a file collects them.
  return (!streaming_ && buffer_.size() < BUFFER_BYTES) || flush(why);
}

bool OutputFile::patch(uint64_t offset, const void* data, size_t count, std::string* why) {
  if (fd_ < 0 || streaming_) return fail("cannot seek in", ESPIPE, why);
  if (!flush(why)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    ssize_t w = ::pwrite(fd_, p, count, off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", errno, why);
    }
    p += w;
    offset += uint64_t(w);
    count -= size_t(w);
  }
  return true;
}

bool OutputFile::commit(std::string* why) {
  if (fd_ < 0) return fail("cannot write", EBADF, why);
  bool ok = flush(why);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && ok) ok = fail("cannot write", errno, why);
  if (!ok) {
    abort();
    return false;
  }
  if (!streaming_) {
    if (::rename(temp_.c_str(), target_.path.c_str()) != 0) {
      int e = errno;
      abort();
      return fail("cannot replace", e, why);
    }
    temp_.clear();
  }
  return true;
}

void OutputFile::abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  buffer_.clear();
}

std::string output_temp_dir(const std::string& near, std::string* why) {
  std::string pattern = near + ".part-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    // Named by the directory it was to go in, not by its own name.
    std::string where = pattern.substr(0, pattern.rfind('/') + 1);
    *why = "cannot write into " + (where.empty() ? std::string("the current directory") : where) + ": " +
           error_text(errno);
    return "";
  }
  return pattern;
}
