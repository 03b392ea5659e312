// Where an export's bytes go, decided by what the path names, never by
// replacing it:
//   a regular file, or nothing yet   written under a unique temporary name
//                                    beside it and renamed over it only when
//                                    complete (atomic; a failure leaves the
//                                    old file or nothing);
//   a FIFO or a character device     written in place as a stream, no rename;
//   an open descriptor               "-" (standard output), /dev/stdout,
//                                    /dev/fd/N, /proc/self/fd/N: that very
//                                    stream, written where it stands (a pipe,
//                                    a terminal, or a file the shell opened,
//                                    which is never replaced);
//   a symbolic link                  followed: its final target is what is
//                                    written or replaced, the link stays;
//   a directory                      refused (unless the caller wants one);
//   anything else                    refused (block device, socket by name).
// A stream is written through at once, and a write that waits for a slow or
// stopped reader gives up as soon as the program is asked to quit.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class OutputKind { NewFile, RegularFile, Directory, Stream, Descriptor };

struct OutputTarget {
  OutputKind kind = OutputKind::NewFile;
  // Symbolic links followed. A descriptor's is the file it leads to when it
  // has a name ("/dev/pts/0", a regular file's path), else "-" for standard
  // output and "/dev/fd/N" for the others: two outputs meet when theirs match.
  std::string path;
  int fd = -1;  // Descriptor: the open descriptor named
};

// Classifies `asked`. False, with a message naming the path and the real
// problem in *why, for a loop of links, a block device, a socket, a
// descriptor that is not open or a path that cannot be examined.
bool output_resolve(const std::string& asked, OutputTarget* target, std::string* why);

// True when `asked` names standard output ("-", /dev/stdout, /dev/fd/1, or a
// descriptor on the same file or pipe): the console's lines then go to
// standard error.
bool output_is_stdout(const std::string& asked);

// Writes all of `data` to `fd`, waiting while a pipe or device is full. The
// wait gives up (false, errno EINTR) once the program is asked to quit or
// *stop becomes true. A descriptor opened with O_NONBLOCK is written in full
// blocks; `blocking` is for one that others share and that must stay as it
// is: it is polled first and written PIPE_BUF bytes at a time, which a pipe
// with room always takes at once.
bool output_write_all(int fd, const void* data, size_t count, bool blocking = false,
                      const std::atomic<bool>* stop = nullptr, uint64_t* written = nullptr);

// One output file, written front to back (a seekable file may also be
// patched in place before it is committed).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abort(); }

  // Opens `asked` as described above; a directory is refused, and so is a
  // device that refuses every byte (/dev/full). A FIFO's open waits for its
  // reader, as any writer's would, saying so once, or until a signal asks
  // the program to quit.
  bool open(const std::string& asked, std::string* why);
  bool is_open() const { return fd_ >= 0; }
  // True for FIFOs, character devices and descriptors: no seeking back.
  bool streaming() const { return streaming_; }
  bool write(const void* data, size_t count, std::string* why);
  // Rewrites bytes already written (not when streaming).
  bool patch(uint64_t offset, const void* data, size_t count, std::string* why);
  // Flushes and closes; a regular target is then renamed into place.
  bool commit(std::string* why);
  // Closes and removes the temporary file (nothing when streaming).
  void abort();
  // Makes a write that waits for the stream's reader give up; safe from
  // another thread than the writer's.
  void cancel() { cancelled_ = true; }
  // Bytes that reached the target so far: for a stream, what its reader may
  // already hold.
  uint64_t written() const { return written_; }
  // The temporary file being written; empty when streaming or committed.
  const std::string& temporary_path() const { return temp_; }
  const std::string& path() const { return target_.path; }

 private:
  bool flush(std::string* why);
  bool fail(const std::string& what, int error, std::string* why);

  int fd_ = -1;
  bool streaming_ = false;
  bool shared_ = false;  // a descriptor of the caller's: left blocking
  uint64_t written_ = 0;
  std::atomic<bool> cancelled_{false};
  OutputTarget target_;
  std::string asked_, temp_;
  std::vector<uint8_t> buffer_;
};

// A private temporary directory for an export's intermediate files, beside
// `near` (so renames stay on its file system). Empty with the reason in *why
// on failure.
std::string output_temp_dir(const std::string& near, std::string* why);
