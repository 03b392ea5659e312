// The recorder. Video into a file goes through ffmpeg in two steps: the
// frames are piped into an H.264 encoder while the sound collects in a WAV
// file, and at the end a second, short ffmpeg run muxes the two with the
// sound encoded as AAC. That keeps the pipe a single stream and the timing
// exact. A stream (FIFO, character device, standard output) is written while
// the show runs instead, so that one that refuses its bytes ends the
// recording at once: one ffmpeg takes the frames on its standard input and
// the sound on a second pipe. Each frame's sound goes before the frame, and
// the pipes hold a few frames, so that ffmpeg, which opens its inputs one
// after the other before it reads them in threads of their own, always finds
// what it waits for. What ffmpeg makes comes back through a pipe to a relay
// thread that writes it to the stream: every byte meant for the user passes
// through an OutputFile, which counts it and stops waiting for a stalled
// reader when the user interrupts. ffmpeg's messages collect in an anonymous
// memory file, so that no directory has to be writable for them.
// The hashes are one more output: their lines go out frame by frame, and
// their file is replaced only when the whole export succeeds.
#include "host/export/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/export/frame_dump.h"
#include "host/export/output_file.h"
#include "host/export/png.h"
#include "host/export/recorder_wav.h"
#include "host/export/run_digest.h"
#include "host/pc/machine.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/video.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { None, Video, Directory };

struct Recorder {
  Kind kind = Kind::None;
  std::string asked;        // as asked for
  std::string target;       // symbolic links followed
  std::string temp_dir;     // a video file's intermediate files (private)
  std::string video_temp;   // ffmpeg's first output
  std::string final_temp;   // muxed file before the rename
  std::string dir_temp;     // DIR.part-XXXXXX
  std::string sound_temp;   // the video's sound, complete, before the mux
  int log_fd = -1;          // what ffmpeg says, shown only when it fails
  OutputFile stream;        // a video's FIFO, character device or descriptor
  std::thread relay;        // ffmpeg's output into `stream`
  std::mutex relay_lock;
  std::string relay_error;  // under relay_lock
  std::atomic<bool> relay_failed{false};
  bool matroska = false;
  pid_t encoder = -1;
  int pipe_fd = -1;
  int sound_fd = -1;        // a stream's sound, into the encoder
  WavWriter sound;          // the video's or the directory's sound
  WavWriter wav;            // --wav
  OutputFile hashes;        // --hashes
  RunDigest digest;
  uint64_t frames = 0;
  bool failed = false;
  std::string failure;
  std::chrono::steady_clock::time_point started, last_progress, first_frame;
  bool progress_shown = false;

  ~Recorder() {
    if (log_fd >= 0) close(log_fd);
  }
};
std::unique_ptr<Recorder> rec = std::make_unique<Recorder>();

// A recording proper, with its progress line; the hashes alone are quiet.
bool recording() { return rec->kind != Kind::None || rec->wav.is_open(); }

// Pixels of one presented frame, at the render scale.
size_t frame_pixels() { return size_t(video_frame_width()) * size_t(video_frame_height()); }

// ffmpeg's filter that doubles the frame with sharp pixels (640 x 480 for
// the 4:3 show at 1x, 864 x 480 wide).
std::string doubled_filter() {
  return "scale=" + std::to_string(2 * video_frame_width()) + ":" + std::to_string(2 * video_frame_height()) +
         ":flags=neighbor";
}

// Async-signal-safe clean-up state: the paths to remove if a second signal
// ends the process at once.
enum SignalPath { VIDEO_TEMP, FINAL_TEMP, SOUND_WAV, WAV, VIDEO_SOUND, HASHES, TEMP_DIR, MAX_SIGNAL_PATHS };
char signal_paths[MAX_SIGNAL_PATHS][1024];
volatile pid_t signal_child = -1;

void remember_path(int slot, const std::string& path) {
  if (slot >= MAX_SIGNAL_PATHS) return;
  std::snprintf(signal_paths[slot], sizeof signal_paths[slot], "%s", path.c_str());
}

// Removes what is half-written (files, then the private directory that held
// them) and stops the encoder; runs inside the signal handler.
void remove_at_once() {
  if (signal_child > 0) kill(signal_child, SIGKILL);
  for (auto& p : signal_paths)
    if (p[0] != 0) unlink(p);
  for (auto& p : signal_paths)
    if (p[0] != 0) rmdir(p);
}

bool ends_with_ci(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

bool find_in_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = end > start ? p.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts ffmpeg with `args`; if `stdin_fd` is given, returns the write end of
// a pipe to its standard input there, non-blocking; `stdout_fd` >= 0 becomes
// its standard output, `fd3` its descriptor 3, and its messages go to
// rec->log_fd (nowhere without one). ffmpeg gets its own process group so
// that Ctrl-C reaches only the show, which then cleans up.
pid_t spawn(const std::vector<std::string>& args, int* stdin_fd, int stdout_fd = -1, int fd3 = -1) {
  const int log = rec->log_fd;
  int fds[2] = {-1, -1};
  if (stdin_fd != nullptr && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    if (stdin_fd) {
      close(fds[0]);
      close(fds[1]);
    }
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    if (stdin_fd) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
    } else {
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
    }
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    int err = log >= 0 ? log : open("/dev/null", O_WRONLY);
    if (err >= 0) dup2(err, 2);
    // Last: any of the descriptors above may have been number 3.
    if (fd3 == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (fd3 >= 0) {
      dup2(fd3, 3);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (stdin_fd) {
    close(fds[0]);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    *stdin_fd = fds[1];
  }
  return pid;
}

bool wait_ok(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Messages name what the user asked for, never the recorder's own
// intermediate files and directories.
std::string public_text(std::string text) {
  auto swap = [&text](const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  swap(rec->dir_temp, rec->target);
  for (const std::string* p : {&rec->video_temp, &rec->final_temp, &rec->sound_temp, &rec->temp_dir})
    swap(*p, rec->asked);
  return text;
}

// The first reason is kept. Whatever fails once the user has interrupted
// (a write that gave up waiting, most often) fails because of that.
bool fail(const std::string& why) {
  if (rec->failed) return false;
  rec->failed = true;
  rec->failure = host_quit_requested() ? "interrupted" : public_text(why);
  return false;
}

// The last thing ffmpeg said, for a message of our own.
std::string ffmpeg_said() {
  std::string text, line, last;
  char buffer[4096];
  ssize_t n;
  for (off_t at = 0; rec->log_fd >= 0 && (n = pread(rec->log_fd, buffer, sizeof buffer, at)) > 0; at += n)
    text.append(buffer, size_t(n));
  for (std::istringstream lines(text); std::getline(lines, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  return last.empty() ? "" : ": " + last;
}

// What made the relay stop, if it did.
bool relay_said(std::string* why) {
  if (!rec->relay_failed) return false;
  std::lock_guard<std::mutex> hold(rec->relay_lock);
  *why = rec->relay_error;
  return true;
}

// A write into ffmpeg failed: most often because the stream behind it did.
void encoder_refused(const char* what) {
  std::string why;
  fail(relay_said(&why) ? why : std::string("ffmpeg stopped taking ") + what + ffmpeg_said());
}

std::string minutes_text(double seconds) {
  char b[32];
  long s = seconds > 0 ? long(seconds + 0.5) : 0;
  std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
  return b;
}

// Frames the recording will hold: --frames, or what remains of the show from
// the part it starts at, on the timeline the music was written to.
double expected_frames() {
  const RunOptions& o = run_options();
  double rest = std::ceil(playback_seconds_to_end(o.part > 0 ? uint32_t(o.part) : 1u) * o.fps);
  return o.frames > 0 ? std::min(rest, double(o.frames)) : rest;
}

// Percentage, show time, time taken and time left. On a terminal one line
// redrawn ten times a second; otherwise a plain line every five seconds.
void show_progress(bool force) {
  bool tty = isatty(STDERR_FILENO);
  auto now = std::chrono::steady_clock::now();
  auto every = tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
  if (!force && now - rec->last_progress < every) return;
  if (!tty && (force || rec->frames == 0)) return;  // the closing lines follow at once
  rec->last_progress = now;
  const RunOptions& o = run_options();
  double total = std::max(expected_frames(), 1.0);
  double f = std::min(1.0, double(rec->frames) / total);
  if (!force && f >= 1.0) f = 0.999;  // the show may run a little past the timeline
  if (force && !recorder_failed()) f = 1.0;
  double elapsed = std::chrono::duration<double>(now - rec->started).count();
  double recording = std::chrono::duration<double>(now - rec->first_frame).count();
  double left = rec->frames > 0 ? recording * (total - double(rec->frames)) / double(rec->frames) : 0.0;
  if (left < 0) left = 0;
  std::string name = rec->kind == Kind::None ? o.wav : rec->asked;
  if (output_is_stdout(name)) name = "standard output";
  char line[320];
  if (tty) {
    constexpr int WIDTH = 24;
    int fill = int(f * WIDTH);
    std::string bar(size_t(fill), '#');
    bar.append(size_t(WIDTH - fill), '.');
    std::snprintf(line, sizeof line, "\rrecording %s [%s] %3d%%  %s of %s  elapsed %s  left %s ", name.c_str(),
                  bar.c_str(), int(f * 100.0), minutes_text(double(rec->frames) / o.fps).c_str(),
                  minutes_text(total / o.fps).c_str(), minutes_text(elapsed).c_str(), minutes_text(left).c_str());
    rec->progress_shown = true;
  } else {
    std::snprintf(line, sizeof line, "%s: recording %s: %d%%, %s of %s, %s elapsed, %s left\n", program_name(),
                  name.c_str(), int(f * 100.0), minutes_text(double(rec->frames) / o.fps).c_str(),
                  minutes_text(total / o.fps).c_str(), minutes_text(elapsed).c_str(), minutes_text(left).c_str());
  }
  std::fputs(line, stderr);
}

void end_progress_line() {
  if (rec->progress_shown) std::fputc('\n', stderr);
  rec->progress_shown = false;
}

// Stops the encoder and the relay and removes what is half-written. A
// stream keeps what its reader took (its count stays for the message).
void remove_temporaries() {
  for (int* fd : {&rec->pipe_fd, &rec->sound_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  rec->stream.cancel();  // a relay waiting for a stalled reader gives up
  if (rec->encoder > 0) {
    kill(rec->encoder, SIGTERM);
    wait_ok(rec->encoder);
    rec->encoder = -1;
    signal_child = -1;
  }
  if (rec->relay.joinable()) rec->relay.join();
  rec->sound.abort();
  rec->wav.abort();
  rec->stream.abort();
  rec->hashes.abort();
  // Both directories are the recorder's own (made fresh by mkdtemp).
  std::error_code ec;
  if (!rec->temp_dir.empty()) fs::remove_all(rec->temp_dir, ec);
  if (!rec->dir_temp.empty()) fs::remove_all(rec->dir_temp, ec);
}

// Copies what ffmpeg makes to the stream until ffmpeg ends; on a write that
// fails (the reader gone, the device full, an interrupt) it stops reading,
// and ffmpeg's next write fails too.
void relay_encoder_output(Recorder* r, int from) {
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string why;
    if (!r->stream.write(buffer.data(), size_t(n), &why)) {
      std::lock_guard<std::mutex> hold(r->relay_lock);
      r->relay_error = why;
      r->relay_failed = true;
      break;
    }
  }
  close(from);
}

// A stream's one ffmpeg: frames and sound in, the muxed video out through
// the relay as it is made.
bool open_stream_encoder(std::string* why) {
  const RunOptions& o = run_options();
  int sound[2], made[2];
  if (pipe2(sound, O_CLOEXEC) != 0) {
    *why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(made, O_CLOEXEC) != 0) {
    *why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    close(sound[0]);
    close(sound[1]);
    return false;
  }
  fcntl(sound[1], F_SETPIPE_SZ, 1 << 20);
  fcntl(sound[1], F_SETFL, O_NONBLOCK);
  const std::string timescale = std::to_string(o.fps);
  const std::string size = std::to_string(video_frame_width()) + "x" + std::to_string(video_frame_height());
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
      "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", size,
      "-probesize", "32", "-analyzeduration", "0", "-framerate", std::to_string(o.fps), "-i", "pipe:0",
      "-f", "s16le", "-ar", std::to_string(RECORD_AUDIO_RATE), "-ac", "2",
      "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:3",
      "-map", "0:v", "-map", "1:a"};
  // As the file path below: the 1x show doubled with sharp pixels, a finer
  // render scale as computed.
  if (o.render_scale == 1) args.insert(args.end(), {"-vf", doubled_filter()});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-b:a", "192k"});
  if (rec->matroska) {
    args.insert(args.end(), {"-f", "matroska"});
  } else {
    // MP4 counts time in frames: every frame's timestamp is exact.
    args.insert(args.end(), {"-video_track_timescale", timescale, "-movflags",
                             "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"});
  }
  args.push_back("pipe:1");
  rec->encoder = spawn(args, &rec->pipe_fd, made[1], sound[0]);
  close(sound[0]);
  close(made[1]);
  if (rec->encoder < 0) {
    close(sound[1]);
    close(made[0]);
    *why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  rec->sound_fd = sound[1];
  fcntl(rec->pipe_fd, F_SETPIPE_SZ, 1 << 20);
  signal_child = rec->encoder;
  rec->relay = std::thread(relay_encoder_output, rec.get(), made[0]);
  return true;
}

// A file gets the whole export renamed into place; a stream (FIFO, character
// device, descriptor) gets the muxed bytes as they come, in Matroska unless
// its name ends in .mp4 (then fragmented MP4, which needs no seeking).
bool open_video(bool streaming, std::string* why) {
  const RunOptions& o = run_options();
  if (!find_in_path("ffmpeg")) {
    *why = "recording " + rec->asked + " needs ffmpeg, which is not installed (--record DIR/ writes PNG frames and a WAV file without it)";
    return false;
  }
  rec->matroska = streaming ? !ends_with_ci(rec->asked, ".mp4") : ends_with_ci(rec->asked, ".mkv");
  // Without a memory file ffmpeg's messages are lost, not the recording.
  rec->log_fd = memfd_create("ffmpeg-messages", MFD_CLOEXEC);
  // A FIFO's open waits for its reader here, before the show starts.
  if (streaming) return rec->stream.open(rec->asked, why) && open_stream_encoder(why);
  rec->temp_dir = output_temp_dir(rec->target, why);
  if (rec->temp_dir.empty()) return false;
  // NUT keeps the exact frame times (1 / fps) that Matroska would round to
  // milliseconds.
  rec->video_temp = rec->temp_dir + "/video.nut";
  rec->final_temp = rec->temp_dir + "/joined";
  rec->sound_temp = rec->temp_dir + "/sound.wav";
  remember_path(VIDEO_TEMP, rec->video_temp);
  remember_path(FINAL_TEMP, rec->final_temp);
  remember_path(VIDEO_SOUND, rec->sound_temp);
  remember_path(TEMP_DIR, rec->temp_dir);
  // The sound collects in the same directory; the mux reads it at the end.
  if (!rec->sound.open(rec->sound_temp, RECORD_AUDIO_RATE, why)) return false;
  remember_path(SOUND_WAV, rec->sound.temporary_path());
  const std::string size = std::to_string(video_frame_width()) + "x" + std::to_string(video_frame_height());
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
      "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", size,
      "-framerate", std::to_string(o.fps), "-i", "pipe:0"};
  // The 1x show doubled with sharp pixels, as a doubled mode shows it;
  // a finer render scale is written as computed.
  if (o.render_scale == 1) args.insert(args.end(), {"-vf", doubled_filter()});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-f", "nut", rec->video_temp});
  rec->encoder = spawn(args, &rec->pipe_fd);
  if (rec->encoder < 0) {
    *why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  signal_child = rec->encoder;
  return true;
}

bool open_directory(std::string* why) {
  std::string dir = rec->target;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  rec->target = dir;
  if (!directory_is_fresh(dir, why)) {
    *why = "cannot record into " + rec->asked + ": " + *why;
    return false;
  }
  std::error_code ec;
  fs::path parent = fs::path(dir).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) {
      *why = "cannot create directory " + parent.string() + ": " + ec.message();
      return false;
    }
  }
  rec->dir_temp = output_temp_dir(dir, why);
  if (rec->dir_temp.empty()) return false;
  if (!rec->sound.open(rec->dir_temp + "/sound.wav", RECORD_AUDIO_RATE, why)) return false;
  remember_path(SOUND_WAV, rec->sound.temporary_path());
  return true;
}

// Where a path leads: links followed, absolute, without "." and ".."; a
// descriptor's name ("-" for standard output).
std::string place_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  OutputTarget t;
  std::string ignored;
  if (output_resolve(path, &t, &ignored)) {
    if (t.kind == OutputKind::Descriptor) return t.path;
    path = t.path;
  }
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.string();
}

bool open_outputs(std::string* why);

}  // namespace

bool recorder_check_outputs(std::string* why) {
  const RunOptions& o = run_options();
  struct Output {
    const char* flag;
    const std::string& path;
    bool directory;
  };
  bool record_dir = !o.record.empty() && (o.record.back() == '/' || fs::is_directory(o.record));
  const Output outputs[] = {{"--record", o.record, record_dir},
                            {"--wav", o.wav, false},
                            {"--hashes", o.hashes, false},
                            {"--dump-frames", o.dump_frames, true}};
  for (const Output& a : outputs) {
    if (a.path.empty()) continue;
    std::string pa = place_of(a.path);
    for (const Output& b : outputs) {
      if (&b <= &a || b.path.empty()) continue;
      std::string pb = place_of(b.path);
      if (pa == pb) {
        *why = std::string(a.flag) + " and " + b.flag +
               (pa == "-" ? " cannot both write to standard output" : " name the same place, " + b.path);
        return false;
      }
    }
    // A recording directory is the recorder's alone: its sound.wav and
    // frames would meet whatever else went in.
    if (&a != &outputs[0] && record_dir && pa.rfind(place_of(o.record) + "/", 0) == 0) {
      *why = std::string(a.flag) + " " + a.path + " lies inside the --record directory " + o.record;
      return false;
    }
  }
  return true;
}

bool recorder_open(std::string* why) {
  if (!open_outputs(why)) {
    *why = public_text(*why);
    remove_temporaries();
    return false;
  }
  return true;
}

namespace {

bool open_record(std::string* why) {
  const RunOptions& o = run_options();
  OutputTarget t;
  if (!output_resolve(o.record, &t, why)) return false;
  rec->asked = o.record;
  rec->target = t.path;
  bool slash = o.record.back() == '/';
  bool streaming = t.kind == OutputKind::Stream || t.kind == OutputKind::Descriptor;
  if (t.kind == OutputKind::Directory || (slash && t.kind == OutputKind::NewFile)) {
    rec->kind = Kind::Directory;
    return open_directory(why);
  }
  if (slash) {
    *why = "cannot record into " + o.record + ": not a directory";
    return false;
  }
  if (streaming || ends_with_ci(o.record, ".mp4") || ends_with_ci(o.record, ".mkv")) {
    rec->kind = Kind::Video;
    return open_video(streaming, why);
  }
  *why = "cannot tell what to record into " + o.record + ": use FILE.mp4, FILE.mkv or DIR/";
  return false;
}

bool open_outputs(std::string* why) {
  const RunOptions& o = run_options();
  rec = std::make_unique<Recorder>();
  if (!recorder_check_outputs(why)) return false;
  if (!o.record.empty() && !open_record(why)) return false;
  if (!o.wav.empty()) {
    if (!rec->wav.open(o.wav, RECORD_AUDIO_RATE, why)) return false;
    remember_path(WAV, rec->wav.temporary_path());
  }
  if (!o.hashes.empty()) {
    if (!rec->hashes.open(o.hashes, why)) return false;
    remember_path(HASHES, rec->hashes.temporary_path());
  }
  if (recorder_active()) {
    signal(SIGPIPE, SIG_IGN);
    host_on_abort(remove_at_once);
    rec->started = rec->last_progress = std::chrono::steady_clock::now();
  }
  if (recording() && isatty(STDERR_FILENO)) {
    // The show's own lines go out on a line of their own, the progress
    // line is drawn again below them.
    machine_capture_console([](const char* text, size_t n) {
      if (rec->progress_shown) {
        std::fputs("\r\x1b[K", stderr);
        rec->progress_shown = false;
      }
      machine_console_write(text, n);
    });
  }
  return true;
}

// --- each output's part of a frame ------------------------------------------

void frame_to_video(const uint32_t* pixels, const int16_t* sound, size_t count) {
  const size_t bytes = frame_pixels() * 4;
  std::string why;
  if (rec->sound_fd < 0) {
    // A file: the frames into ffmpeg, the sound beside them for the mux.
    if (pixels != nullptr && !output_write_all(rec->pipe_fd, pixels, bytes)) encoder_refused("frames");
    if (count > 0 && !rec->sound.write(sound, count, &why)) fail(why);
    return;
  }
  // A stream: the sound before its frame.
  if (relay_said(&why)) {
    fail(why);
  } else if (count > 0 && !output_write_all(rec->sound_fd, sound, count * 4)) {
    encoder_refused("the sound");
  } else if (pixels != nullptr && !output_write_all(rec->pipe_fd, pixels, bytes)) {
    encoder_refused("frames");
  }
}

void frame_to_directory(const uint32_t* pixels, const int16_t* sound, size_t count) {
  std::string why;
  if (pixels != nullptr) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(rec->frames));
    if (!png_write(rec->dir_temp + name, pixels, video_frame_width(), video_frame_height(), video_frame_width(),
                   &why))
      fail(why);
  }
  if (count > 0 && !rec->sound.write(sound, count, &why)) fail(why);
}

void frame_to_hashes(const uint32_t* pixels, const int16_t* sound, size_t count) {
  if (pixels != nullptr)
    rec->digest.frame(pixels, frame_pixels(), sound, count);
  else
    rec->digest.tail(sound, count);
  const std::string lines = rec->digest.take_lines();
  std::string why;
  if (!lines.empty() && !rec->hashes.write(lines.data(), lines.size(), &why)) fail(why);
}

// A frame (or, without pixels, the sound after the last) to every output.
void take(const uint32_t* pixels, const int16_t* sound, size_t count) {
  if (!recorder_active() || rec->failed) return;
  if (rec->kind == Kind::Video) frame_to_video(pixels, sound, count);
  if (rec->kind == Kind::Directory) frame_to_directory(pixels, sound, count);
  std::string why;
  if (rec->wav.is_open() && count > 0 && !rec->wav.write(sound, count, &why)) fail(why);
  if (rec->hashes.is_open()) frame_to_hashes(pixels, sound, count);
}

// --- each output's completion -----------------------------------------------

// The stream's ffmpeg ends when its inputs do; the relay then has the last
// of its output.
bool finish_video_stream(std::vector<std::string>* done) {
  for (int* fd : {&rec->pipe_fd, &rec->sound_fd}) {
    close(*fd);
    *fd = -1;
  }
  bool written = wait_ok(rec->encoder);
  rec->encoder = -1;
  signal_child = -1;
  rec->relay.join();
  std::string why;
  if (relay_said(&why)) return fail(why);
  if (!written) return fail("ffmpeg could not write the video to " + rec->asked + ffmpeg_said());
  if (!rec->stream.commit(&why)) return fail(why);
  done->push_back(rec->asked);
  return true;
}

// The encoded pictures and the complete sound are joined by a second, short
// ffmpeg run, with the sound encoded as AAC.
bool finish_video_file(std::vector<std::string>* done) {
  close(rec->pipe_fd);
  rec->pipe_fd = -1;
  bool encoded = wait_ok(rec->encoder);
  rec->encoder = -1;
  signal_child = -1;
  std::string why;
  if (!encoded) return fail("ffmpeg could not encode the frames" + ffmpeg_said());
  if (!rec->sound.finish(&why)) return fail(why);
  if (isatty(STDERR_FILENO)) std::fputs("encoding the sound and joining it to the pictures...\n", stderr);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
                                   "-i", rec->video_temp, "-f", "wav", "-i", rec->sound_temp,
                                   "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac",
                                   "-b:a", "192k"};
  // MP4 counts time in frames: every frame's timestamp is exact.
  const std::string timescale = std::to_string(run_options().fps);
  if (rec->matroska)
    args.insert(args.end(), {"-f", "matroska"});
  else
    args.insert(args.end(), {"-video_track_timescale", timescale, "-movflags", "+faststart", "-f", "mp4"});
  args.push_back(rec->final_temp);
  pid_t mux = spawn(args, nullptr);
  signal_child = mux;
  bool muxed = mux > 0 && wait_ok(mux);
  signal_child = -1;
  std::error_code ec;
  fs::remove(rec->sound_temp, ec);
  fs::remove(rec->video_temp, ec);
  if (!muxed) return fail("ffmpeg could not join the sound to the pictures" + ffmpeg_said());
  if (std::rename(rec->final_temp.c_str(), rec->target.c_str()) != 0)
    return fail("cannot replace " + rec->asked + ": " + std::strerror(errno));
  fs::remove_all(rec->temp_dir, ec);
  rec->temp_dir.clear();
  done->push_back(rec->asked);
  return true;
}

// The frames and sound.wav go into a new directory by renaming the
// temporary one, into an existing empty one entry by entry.
bool finish_directory(std::vector<std::string>* done) {
  std::string why;
  if (!rec->sound.finish(&why)) return fail(why);
  std::error_code ec;
  if (!fs::exists(rec->target, ec)) {
    fs::rename(rec->dir_temp, rec->target, ec);
  } else {
    for (const auto& e : fs::directory_iterator(rec->dir_temp, ec)) {
      fs::rename(e.path(), fs::path(rec->target) / e.path().filename(), ec);
      if (ec) break;
    }
    if (!ec) fs::remove(rec->dir_temp, ec);
  }
  if (ec) return fail("cannot move the frames into " + rec->target + ": " + ec.message());
  done->push_back(rec->asked.back() == '/' ? rec->asked : rec->asked + "/");
  return true;
}

bool finish_wav(std::vector<std::string>* done) {
  std::string why;
  if (!rec->wav.finish(&why)) return fail(why);
  done->push_back(run_options().wav);
  return true;
}

// Quiet when it succeeds: the hashes are for comparing, not for watching.
bool finish_hashes() {
  std::string why;
  const std::string last = rec->digest.sound_line();
  if (!rec->hashes.write(last.data(), last.size(), &why) || !rec->hashes.commit(&why)) return fail(why);
  return true;
}

// One line: why the export failed, and what was written all the same (the
// outputs completed before the failure, the bytes a stream already took).
void report_failure(const std::vector<std::string>& done) {
  const char* what = recording() ? "recording" : "writing the hashes";
  remove_temporaries();
  const RunOptions& o = run_options();
  auto named = [](const std::string& path) { return path == "-" ? std::string("standard output") : path; };
  std::string written;
  for (const std::string& d : done) written += (written.empty() ? "" : ", ") + named(d) + " is complete";
  struct Stream {
    const OutputFile& file;
    const std::string& asked;
  };
  for (const Stream& s : {Stream{rec->stream, rec->asked}, Stream{rec->wav.file(), o.wav},
                          Stream{rec->hashes, o.hashes}}) {
    if (!s.file.streaming() || s.file.written() == 0 ||
        std::find(done.begin(), done.end(), s.asked) != done.end())
      continue;
    written += (written.empty() ? "" : ", ") + std::to_string(s.file.written()) + " bytes went to " + named(s.asked);
  }
  host_say("%s failed (%s); %s\n", what, rec->failure.c_str(),
           written.empty() ? "nothing was written" : written.c_str());
}

}  // namespace

bool recorder_active() { return recording() || rec->hashes.is_open(); }

bool recorder_failed() { return rec->failed || host_quit_requested(); }

void recorder_fail(const std::string& why) { fail(why); }

void recorder_frame(const uint32_t* pixels, const int16_t* sound, size_t sound_frames) {
  if (!recorder_active() || rec->failed) return;
  if (rec->frames++ == 0) rec->first_frame = std::chrono::steady_clock::now();
  take(pixels, sound, sound_frames);
  if (recording()) show_progress(false);
}

void recorder_tail(const int16_t* sound, size_t sound_frames) { take(nullptr, sound, sound_frames); }

bool recorder_finish() {
  if (!recorder_active()) return true;
  // The closing line has taken the progress line's place; an interrupted
  // run does not draw it again.
  if (recording() && !host_quit_requested()) show_progress(true);
  end_progress_line();
  machine_capture_console(nullptr);
  if (host_quit_requested()) fail("interrupted");
  // Ended before the first frame to record: no pictures, no sound, no result.
  if (rec->frames == 0) fail("the show ended before its first frame");
  std::vector<std::string> done;
  bool ok = !rec->failed;
  if (ok && rec->kind == Kind::Video)
    ok = rec->stream.is_open() ? finish_video_stream(&done) : finish_video_file(&done);
  if (ok && rec->kind == Kind::Directory) ok = finish_directory(&done);
  if (ok && rec->wav.is_open()) ok = finish_wav(&done);
  if (ok && rec->hashes.is_open()) ok = finish_hashes();
  if (!ok) {
    report_failure(done);
    return false;
  }
  for (const std::string& d : done) host_say("recorded %s\n", d.c_str());
  rec = std::make_unique<Recorder>();
  return true;
}
