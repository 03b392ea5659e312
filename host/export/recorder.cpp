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
// what it waits for.
#include "host/export/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/export/frame_dump.h"
#include "host/export/output_file.h"
#include "host/export/png.h"
#include "host/export/recorder_wav.h"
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
  std::string temp_dir;     // the video's intermediate files (private)
  std::string video_temp;   // ffmpeg's first output
  std::string ffmpeg_log;   // what ffmpeg says, shown only when it fails
  std::string final_temp;   // muxed file before the rename
  std::string dir_temp;     // DIR.part-XXXXXX
  std::string sound_temp;   // the video's sound, complete, before the mux
  OutputFile stream;        // a FIFO, character device or standard output
  bool matroska = false;
  pid_t encoder = -1;
  int pipe_fd = -1;
  int sound_fd = -1;        // a stream's sound, into the encoder
  std::vector<uint32_t> held_frame;  // a stream's frame, sent after its sound
  WavWriter sound;          // the video's or the directory's sound
  WavWriter wav;            // --wav
  uint64_t frames = 0;
  bool failed = false;
  std::string failure;
  std::chrono::steady_clock::time_point started, last_progress, first_frame;
  bool progress_shown = false;
};
std::unique_ptr<Recorder> rec = std::make_unique<Recorder>();

// Pixels of one presented frame, at the render scale.
size_t frame_pixels() { return size_t(video_frame_width()) * size_t(video_frame_height()); }

// Async-signal-safe clean-up state: the paths to remove if a second signal
// ends the process at once.
constexpr int MAX_SIGNAL_PATHS = 7;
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
// a pipe to its standard input there; `stdout_fd` >= 0 becomes its standard
// output. ffmpeg gets its own process group so that Ctrl-C reaches only the
// show, which then cleans up.
pid_t spawn(const std::vector<std::string>& args, int* stdin_fd, int stdout_fd = -1,
            const std::string& log = "", int fd3 = -1) {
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
    if (fd3 == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (fd3 >= 0) {
      dup2(fd3, 3);
    }
    if (!log.empty()) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) dup2(fd, 2);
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

bool write_all(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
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

void fail(const std::string& why) {
  if (rec->failed) return;
  rec->failed = true;
  rec->failure = public_text(why);
}

// The last thing ffmpeg said, for a message of our own.
std::string ffmpeg_said() {
  std::ifstream log(rec->ffmpeg_log);
  std::string line, last;
  while (std::getline(log, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  return last.empty() ? "" : ": " + last;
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

void remove_temporaries() {
  if (rec->pipe_fd >= 0) {
    close(rec->pipe_fd);
    rec->pipe_fd = -1;
  }
  if (rec->sound_fd >= 0) {
    close(rec->sound_fd);
    rec->sound_fd = -1;
  }
  if (rec->encoder > 0) {
    kill(rec->encoder, SIGTERM);
    wait_ok(rec->encoder);
    rec->encoder = -1;
    signal_child = -1;
  }
  rec->sound.abort();
  rec->wav.abort();
  rec->stream.abort();
  // Both directories are the recorder's own (made fresh by mkdtemp).
  std::error_code ec;
  if (!rec->temp_dir.empty()) fs::remove_all(rec->temp_dir, ec);
  if (!rec->dir_temp.empty()) fs::remove_all(rec->dir_temp, ec);
}

// A stream's one ffmpeg: frames and sound in, the muxed video out to the
// stream as it is made.
bool open_stream_encoder(std::string* why) {
  const RunOptions& o = run_options();
  rec->ffmpeg_log = rec->temp_dir + "/ffmpeg.log";
  remember_path(5, rec->temp_dir);
  remember_path(6, rec->ffmpeg_log);
  int sound[2];
  if (pipe2(sound, O_CLOEXEC) != 0) {
    *why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  fcntl(sound[1], F_SETPIPE_SZ, 1 << 20);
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
  if (o.render_scale == 1) args.insert(args.end(), {"-vf", "scale=640:480:flags=neighbor"});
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
  rec->encoder = spawn(args, &rec->pipe_fd, rec->stream.descriptor(), rec->ffmpeg_log, sound[0]);
  close(sound[0]);
  if (rec->encoder < 0) {
    close(sound[1]);
    *why = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  rec->sound_fd = sound[1];
  fcntl(rec->pipe_fd, F_SETPIPE_SZ, 1 << 20);
  signal_child = rec->encoder;
  return true;
}

// A file gets the whole export renamed into place; a stream (FIFO, character
// device, standard output) gets the muxed bytes as they come, in Matroska
// unless its name ends in .mp4 (then fragmented MP4, which needs no seeking).
bool open_video(bool streaming, std::string* why) {
  const RunOptions& o = run_options();
  if (!find_in_path("ffmpeg")) {
    *why = "recording " + rec->asked + " needs ffmpeg, which is not installed (--record DIR/ writes PNG frames and a WAV file without it)";
    return false;
  }
  rec->matroska = streaming ? !ends_with_ci(rec->asked, ".mp4") : ends_with_ci(rec->asked, ".mkv");
  // A FIFO's open waits for its reader here, before the show starts.
  if (streaming && !rec->stream.open(rec->asked, why)) return false;
  rec->temp_dir = output_temp_dir(streaming ? "" : rec->target, why);
  if (rec->temp_dir.empty()) return false;
  if (streaming) return open_stream_encoder(why);
  // NUT keeps the exact frame times (1 / fps) that Matroska would round to
  // milliseconds.
  rec->video_temp = rec->temp_dir + "/video.nut";
  rec->ffmpeg_log = rec->temp_dir + "/ffmpeg.log";
  rec->final_temp = rec->temp_dir + "/joined";
  rec->sound_temp = rec->temp_dir + "/sound.wav";
  remember_path(0, rec->video_temp);
  remember_path(1, rec->final_temp);
  remember_path(4, rec->sound_temp);
  remember_path(5, rec->temp_dir);
  remember_path(6, rec->ffmpeg_log);
  // The sound collects in the same directory; the mux reads it at the end.
  if (!rec->sound.open(rec->sound_temp, RECORD_AUDIO_RATE, why)) return false;
  remember_path(2, rec->sound.temporary_path());
  const std::string size = std::to_string(video_frame_width()) + "x" + std::to_string(video_frame_height());
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
      "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", size,
      "-framerate", std::to_string(o.fps), "-i", "pipe:0"};
  // The 1x show doubled with sharp pixels, as the 640 x 480 mode shows it;
  // a finer render scale is written as computed.
  if (o.render_scale == 1) args.insert(args.end(), {"-vf", "scale=640:480:flags=neighbor"});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-f", "nut", rec->video_temp});
  rec->encoder = spawn(args, &rec->pipe_fd, -1, rec->ffmpeg_log);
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
  remember_path(0, rec->sound.temporary_path());
  return true;
}

// Where a path leads: links followed, absolute, without "." and "..".
std::string place_of(std::string path) {
  if (output_is_stdout(path)) return path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  OutputTarget t;
  std::string ignored;
  if (output_resolve(path, &t, &ignored)) path = t.path;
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

bool open_outputs(std::string* why) {
  const RunOptions& o = run_options();
  rec = std::make_unique<Recorder>();
  if (!recorder_check_outputs(why)) return false;
  if (!o.record.empty()) {
    OutputTarget t;
    if (!output_resolve(o.record, &t, why)) return false;
    rec->asked = o.record;
    rec->target = t.path;
    bool slash = o.record.back() == '/';
    bool streaming = t.kind == OutputKind::Stream || t.kind == OutputKind::Stdout;
    if (t.kind == OutputKind::Directory || (slash && t.kind == OutputKind::NewFile)) {
      rec->kind = Kind::Directory;
      if (!open_directory(why)) {
        remove_temporaries();
        return false;
      }
    } else if (slash) {
      *why = "cannot record into " + o.record + ": not a directory";
      return false;
    } else if (streaming || ends_with_ci(o.record, ".mp4") || ends_with_ci(o.record, ".mkv")) {
      rec->kind = Kind::Video;
      if (!open_video(streaming, why)) {
        remove_temporaries();
        return false;
      }
    } else {
      *why = "cannot tell what to record into " + o.record + ": use FILE.mp4, FILE.mkv or DIR/";
      return false;
    }
  }
  if (!o.wav.empty()) {
    if (!rec->wav.open(o.wav, RECORD_AUDIO_RATE, why)) {
      remove_temporaries();
      return false;
    }
    remember_path(3, rec->wav.temporary_path());
  }
  if (recorder_active()) {
    signal(SIGPIPE, SIG_IGN);
    host_on_abort(remove_at_once);
    rec->started = rec->last_progress = std::chrono::steady_clock::now();
    if (isatty(STDERR_FILENO)) {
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
  }
  return true;
}

}  // namespace

bool recorder_active() { return rec->kind != Kind::None || rec->wav.is_open(); }

bool recorder_failed() { return rec->failed || host_quit_requested(); }

void recorder_fail(const std::string& why) { fail(why); }

void recorder_frame(const uint32_t* pixels) {
  if (!recorder_active() || rec->failed) return;
  if (rec->frames++ == 0) rec->first_frame = std::chrono::steady_clock::now();
  if (rec->kind == Kind::Video && rec->sound_fd >= 0) {
    rec->held_frame.assign(pixels, pixels + frame_pixels());
  } else if (rec->kind == Kind::Video) {
    if (!write_all(rec->pipe_fd, pixels, frame_pixels() * 4)) fail("ffmpeg stopped taking frames" + ffmpeg_said());
  } else if (rec->kind == Kind::Directory) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(rec->frames));
    std::string error;
    if (!png_write(rec->dir_temp + name, pixels, video_frame_width(), video_frame_height(),
                   video_frame_width(), &error)) fail(error);
  }
  show_progress(false);
}

void recorder_audio(const int16_t* frames, size_t count) {
  if (!recorder_active() || rec->failed) return;
  if (rec->sound_fd >= 0) {
    if (count > 0 && !write_all(rec->sound_fd, frames, count * 4)) {
      fail("ffmpeg stopped taking the sound" + ffmpeg_said());
    } else if (!rec->held_frame.empty() && !write_all(rec->pipe_fd, rec->held_frame.data(), frame_pixels() * 4)) {
      fail("ffmpeg stopped taking frames" + ffmpeg_said());
    }
    rec->held_frame.clear();
    return;
  }
  if (count == 0) return;
  std::string why;
  if (rec->sound.is_open() && !rec->sound.write(frames, count, &why)) fail(why);
  if (rec->wav.is_open() && !rec->wav.write(frames, count, &why)) fail(why);
}

bool recorder_finish() {
  if (!recorder_active()) return true;
  // The closing line has taken the progress line's place; an interrupted
  // run does not draw it again.
  if (!host_quit_requested()) show_progress(true);
  end_progress_line();
  machine_capture_console(nullptr);
  if (host_quit_requested()) fail("interrupted");
  // Ended before the first frame to record: no pictures, no sound, no result.
  if (rec->frames == 0) fail("the show ended before its first frame");
  std::string why;
  std::vector<std::string> done;
  if (!rec->failed && rec->kind == Kind::Video && rec->stream.is_open()) {
    close(rec->pipe_fd);
    close(rec->sound_fd);
    rec->pipe_fd = rec->sound_fd = -1;
    bool written = wait_ok(rec->encoder);
    rec->encoder = -1;
    signal_child = -1;
    if (!written) {
      fail("ffmpeg could not write the video to " + rec->asked + ffmpeg_said());
    } else if (!rec->stream.commit(&why)) {
      fail(why);
    } else {
      std::error_code ec;
      fs::remove_all(rec->temp_dir, ec);
      rec->temp_dir.clear();
      done.push_back(rec->asked);
    }
  } else if (!rec->failed && rec->kind == Kind::Video) {
    close(rec->pipe_fd);
    rec->pipe_fd = -1;
    bool encoded = wait_ok(rec->encoder);
    rec->encoder = -1;
    signal_child = -1;
    if (!encoded)
      fail("ffmpeg could not encode the frames" + ffmpeg_said());
    else if (!rec->sound.finish(&why))
      fail(why);
    if (!rec->failed) {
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
      pid_t mux = spawn(args, nullptr, -1, rec->ffmpeg_log);
      signal_child = mux;
      bool muxed = mux > 0 && wait_ok(mux);
      signal_child = -1;
      std::error_code ec;
      fs::remove(rec->sound_temp, ec);
      fs::remove(rec->video_temp, ec);
      if (!muxed) {
        fail("ffmpeg could not join the sound to the pictures" + ffmpeg_said());
      } else if (std::rename(rec->final_temp.c_str(), rec->target.c_str()) != 0) {
        fail("cannot replace " + rec->asked + ": " + std::strerror(errno));
      } else {
        fs::remove_all(rec->temp_dir, ec);
        rec->temp_dir.clear();
        done.push_back(rec->asked);
      }
    }
  } else if (!rec->failed && rec->kind == Kind::Directory) {
    if (!rec->sound.finish(&why)) {
      fail(why);
    } else {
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
      if (ec)
        fail("cannot move the frames into " + rec->target + ": " + ec.message());
      else
        done.push_back(rec->asked.back() == '/' ? rec->asked : rec->asked + "/");
    }
  }
  if (!rec->failed && rec->wav.is_open()) {
    if (!rec->wav.finish(&why))
      fail(why);
    else
      done.push_back(run_options().wav);
  }
  if (rec->failed) {
    remove_temporaries();
    host_say("recording failed (%s); %s\n", rec->failure.c_str(),
                 done.empty() ? "nothing was written" : "these outputs are complete:");
    for (const std::string& d : done) host_say("recorded %s\n", d.c_str());
    return false;
  }
  for (const std::string& d : done) host_say("recorded %s\n", d.c_str());
  rec = std::make_unique<Recorder>();
  return true;
}
