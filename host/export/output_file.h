// Where an export's bytes go, decided by what the path names, never by
// replacing it:
//   a regular file, or nothing yet   written under a unique temporary name
//                                    beside it and renamed over it only when
//                                    complete (atomic; a failure leaves the
//                                    old file or nothing);
//   a FIFO or a character device     written in place as a stream, no rename;
//   "-"                              standard output, as a stream;
//   a symbolic link                  followed: its final target is what is
//                                    written or replaced, the link stays;
//   a directory                      refused (unless the caller wants one);
//   anything else                    refused (block device, socket).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class OutputKind { NewFile, RegularFile, Directory, Stream, Stdout };

struct OutputTarget {
  OutputKind kind = OutputKind::NewFile;
  std::string path;  // symbolic links followed; "-" for standard output
};

// Classifies `asked`. False, with a message naming the path and the real
// problem in *why, for a loop of links, a block device, a socket or a path
// that cannot be examined.
bool output_resolve(const std::string& asked, OutputTarget* target, std::string* why);

// True when the run writes an export to standard output (the console's lines
// then go to standard error).
bool output_is_stdout(const std::string& asked);

// One output file, written front to back (a seekable file may also be
// patched in place before it is committed).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abort(); }

  // Opens `asked` as described above; a directory is refused. A FIFO's open
  // waits for its reader, as any writer's would, or until a signal asks the
  // program to quit.
  bool open(const std::string& asked, std::string* why);
  bool is_open() const { return fd_ >= 0; }
  // True for FIFOs, character devices and standard output: no seeking back.
  bool streaming() const { return streaming_; }
  bool write(const void* data, size_t count, std::string* why);
  // Rewrites bytes already written (not when streaming).
  bool patch(uint64_t offset, const void* data, size_t count, std::string* why);
  // Flushes and closes; a regular target is then renamed into place.
  bool commit(std::string* why);
  // Closes and removes the temporary file (nothing when streaming).
  void abort();
  // The temporary file being written; empty when streaming or committed.
  const std::string& temporary_path() const { return temp_; }
  const std::string& path() const { return target_.path; }
  // The open descriptor (for handing a stream to a child process).
  int descriptor() const { return fd_; }

 private:
  bool flush(std::string* why);
  bool fail(const std::string& what, int error, std::string* why);

  int fd_ = -1;
  bool streaming_ = false;
  OutputTarget target_;
  std::string asked_, temp_;
  std::vector<uint8_t> buffer_;
};

// A private temporary directory for an export's intermediate files: beside
// `near` when given (so renames stay on its file system), else under TMPDIR.
// Empty with the reason in *why on failure.
std::string output_temp_dir(const std::string& near, std::string* why);
