#include "host/export/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/runtime.h"

namespace {
constexpr int MAX_LINK_HOPS = 40;
constexpr size_t BUFFER_BYTES = 64 * 1024;

std::string error_text(int error) { return std::strerror(error); }
}  // namespace

bool output_resolve(const std::string& asked, OutputTarget* t, std::string* why) {
  if (asked == "-") {
    *t = {OutputKind::Stdout, "-"};
    return true;
  }
  std::string p = asked;
  for (int hops = 0; hops <= MAX_LINK_HOPS; ++hops) {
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

bool output_is_stdout(const std::string& asked) { return asked == "-"; }

bool OutputFile::fail(const std::string& what, int error, std::string* why) {
  *why = what + " " + asked_ + ": " + error_text(error);
  return false;
}

bool OutputFile::open(const std::string& asked, std::string* why) {
  abort();
  asked_ = asked;
  if (!output_resolve(asked, &target_, why)) return false;
  switch (target_.kind) {
    case OutputKind::Directory:
      *why = "cannot write " + asked + ": it is a directory";
      return false;
    case OutputKind::Stdout:
      fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) return fail("cannot write", errno, why);
      streaming_ = true;
      return true;
    case OutputKind::Stream: {
      // No O_CREAT, no O_TRUNC: a device or FIFO is written, never made. A
      // FIFO without a reader is tried again until one comes, or until a
      // signal asks the program to quit.
      for (;;) {
        fd_ = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ >= 0 || errno != ENXIO) break;
        if (host_quit_requested()) return fail("cannot open", EINTR, why);
        ::usleep(20000);
      }
      if (fd_ < 0) return fail("cannot open", errno, why);
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      struct stat st;
      if (::fstat(fd_, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        abort();
        *why = "cannot write " + asked + ": it changed while it was opened";
        return false;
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
  const uint8_t* p = buffer_.data();
  size_t n = buffer_.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      buffer_.clear();
      return fail("cannot write", errno, why);
    }
    p += w;
    n -= size_t(w);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::write(const void* data, size_t count, std::string* why) {
  if (fd_ < 0) return fail("cannot write", EBADF, why);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), b, b + count);
  return buffer_.size() < BUFFER_BYTES || flush(why);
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
  std::string pattern;
  if (!near.empty()) {
    pattern = near + ".part-XXXXXX";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/demo-export.XXXXXX";
  }
  if (::mkdtemp(pattern.data()) == nullptr) {
    // Named by the directory it was to go in, not by its own name.
    std::string where = pattern.substr(0, pattern.rfind('/') + 1);
    *why = "cannot write into " + (where.empty() ? std::string("the current directory") : where) + ": " +
           error_text(errno);
    return "";
  }
  return pattern;
}
