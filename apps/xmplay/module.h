// A module from disk or standard input on its way into the show's loader:
// its bytes read (apps/xmplay/input.h), a cut module mended, its samples
// fitted to the card's memory (or, with --hq, loaded whole for the host's
// mixer), and the music started from it. Every failure is one line for the
// user (returned in *why, or printed where noted).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "apps/xm_info.h"
#include "apps/xmplay/cli.h"
#include "apps/xmplay/song.h"

namespace xmplay {

// One module of the run, loaded and started: the card's interrupt plays it
// (see song.h) from a fresh card, so that its clock is the song's; with --hq
// a fresh hq_player.
struct Track {
  std::string path;        // as given ("-": standard input)
  std::string name;        // in messages: the path, or "standard input"
  std::string file_name;   // on the screen: the path's last part, or "stdin"
  std::string load_path;   // what the loader reads
  std::string temporary;   // a copy made for the loader, removed by close_track
  XmInfo info;
  bool have_info = false;  // the headers could be read whole
  std::string info_problem;
  Timing timing;           // when measured
  std::vector<uint8_t> bytes;  // live: the module, for a restart's messages
  bool high = false;       // on the host's mixer (--hq)
};

// What a track is opened for: to be described (measured, then stopped), to
// be rendered (not measured), or to be played live (measured).
enum class Purpose { Describe, Render, Play };

// Reads, checks and loads `path` and, but to describe it, hands the song to
// the card. False with the one-line reason printed (and nothing left open).
bool open_track(const std::string& path, const Request& q, Purpose purpose, Track* t);
// The song from its start again, on a fresh card or hq_player at `rate` (a
// seek backwards, a device's rate). False with the reason printed.
bool restart_track(Track& t, const Request& q, uint32_t rate);
// Stops the music, removes the temporary copy.
void close_track(Track& t);
// Stops the music on the card or (`high`) the host's mixer.
void stop_music(bool high);

// Checks what the loader does not: that the bytes say they are an XM
// module, and mends one cut short (saying what is missing; *cut set).
// Copies the order table into orders[256] (for the trace's pattern
// numbers). `name` is the file as the user knows it.
bool check_module(const std::string& name, std::vector<uint8_t>& bytes, uint8_t* orders, bool* cut,
                  std::string* why);

// The file the loader reads the module from: the module's own, or (when
// `copy`: a stream, or a module mended; or when `card` and its samples had
// to be reduced to fit the card, as the card's own players did) a temporary
// copy of `bytes`, named in *temporary. False with the message printed.
bool module_file(const std::string& path, std::vector<uint8_t>& bytes, bool copy, bool card, std::string* load_path,
                 std::string* temporary);

// Starts the music from `load_path` on the card, or (`high`) loaded whole
// for the host's mixer; false with the message printed (`bytes`: the
// module, for the cause of a refusal).
bool start_music(const std::string& load_path, const std::string& name, bool high, const std::vector<uint8_t>& bytes);

// The heap a run needs: --hq holds the samples whole, so room for the
// largest of `paths` (as much as a module can be for a stream).
uint32_t heap_for(const Request& q);

}  // namespace xmplay
