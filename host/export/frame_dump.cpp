/*
 * Dumps each presented frame as a numbered PNG into one directory. frame_dump_open checks and
 * creates the directory and starts dumping. frame_dump_write reads the current frame from video
 * and writes it, and the first write failure stops dumping for good. The stored directory path is
 * the only state, and an empty path means off.
 */
#include "host/export/frame_dump.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/export/png.h"
#include "host/runtime.h"
#include "host/video.h"

namespace fs = std::filesystem;

namespace {
std::string dump_dir;
}  // namespace

bool directory_is_fresh(const std::string& dir, std::string* why) {
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  // A missing path is tested before ec and counts as fresh, since frame_dump_open creates it.
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (st.type() != fs::file_type::directory) {
    *why = "not a directory";
    return false;
  }
  size_t entries = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++entries;
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (entries > 0) {
    *why = "it is not empty (" + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
           "), and old and new frames would mix; choose a new or empty directory";
    return false;
  }
  return true;
}

bool frame_dump_open(const std::string& dir, std::string* why) {
  if (!directory_is_fresh(dir, why)) {
    *why = "cannot write frames into " + dir + ": " + *why;
    return false;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *why = "cannot create directory " + dir + ": " + ec.message();
    return false;
  }
  dump_dir = dir;
  return true;
}

bool frame_dump_active() { return !dump_dir.empty(); }

bool frame_dump_write(uint64_t number) {
  if (dump_dir.empty()) return false;
  // Kept across calls so that every frame reuses one buffer.
  static std::vector<uint32_t> pixels;
  video_current_frame(pixels);
  char name[32];
  // Six zero-padded digits, so frame 7 is "/frame000007.png"; numbers past 999999 simply grow
  // wider.
  std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(number));
  std::string error;
  if (png_write(dump_dir + name, pixels.data(), video_frame_width(), video_frame_height(),
                video_frame_width(), &error)) return true;
  host_say("%s; frames are no longer written\n", error.c_str());
  dump_dir.clear();
  return false;
}
