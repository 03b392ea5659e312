// Host files behind the DOS-like file calls: POSIX descriptors; the handle the
// core sees is the descriptor itself (always below 65,536 here).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {
// A handle must fit the 16-bit value the core passes back, so descriptors above 0xFFFF are
// refused.
bool valid(int fd) { return fd >= 0 && fd <= 0xFFFF; }
}  // namespace

int32_t platform_file_open(const char* name, uint8_t access) {
  static const int FLAGS[4] = {O_RDONLY, O_WRONLY, O_RDWR, -1};
  // The low two bits of access pick read, write or both; the value 3 has no mode and fails.
  if (FLAGS[access & 3] < 0) return -1;
  int fd = ::open(name, FLAGS[access & 3] | O_CLOEXEC);
  // An out-of-range descriptor is closed before failing, so it does not leak.
  if (fd >= 0 && !valid(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int32_t platform_file_create(const char* name, bool truncate) {
  // With truncate an existing file is emptied; without it O_EXCL makes the call fail if the name
  // already exists.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_EXCL);
  int fd = ::open(name, flags, 0644);
  if (fd >= 0 && !valid(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool platform_file_close(uint16_t handle) { return ::close(handle) == 0; }

bool platform_file_read(uint16_t handle, void* buffer, uint32_t count) {
  // Like DOS, a short read (end of file) is not an error.
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t n = ::read(handle, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Zero bytes means end of file: stop early, leaving the rest of the buffer untouched.
    if (n == 0) break;
    p += n;
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

bool platform_file_write(uint16_t handle, const void* buffer, uint32_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t n = ::write(handle, p, count);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress fails rather than looping forever.
    if (n <= 0) return false;
    p += n;
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

bool platform_file_seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t* position) {
  static const int WHENCE[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (method > 2) return false;
  off_t r = ::lseek(handle, offset, WHENCE[method]);
  // Positions past 0xFFFFFFFF cannot be returned, so they fail and leave *position unchanged.
  if (r < 0 || static_cast<uint64_t>(r) > 0xFFFFFFFFull) return false;
  *position = static_cast<uint32_t>(r);
  return true;
}
