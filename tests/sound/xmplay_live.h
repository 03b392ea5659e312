// Running xmplay from the sound tests as a listener would: small modules
// whose place in the song is audible, WAV renders read back, and live play
// through SDL's "disk" audio driver (which plays into a file in real time)
// with keys typed into a pseudo-terminal (script(1)).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"
#include "tests/sound/sound_fixture.h"
#include "tools/xm_testmod.h"

inline const std::string XMPLAY = std::string(BIN_DIR) + "/xmplay";
constexpr double TICK = 0.01984;  // speed 6 at 125 BPM: 62 units of 320 us

// `orders` patterns of `rows` rows, a new note on every fourth row of
// channel 0, each pattern (up to 8) a note of its own: the song's place is
// audible.
inline testmod::Module tune(int orders, int rows, int channels = 4) {
  testmod::Module m = small_module(channels, 6, 125);
  m.patterns.clear();
  m.orders.clear();
  for (int o = 0; o < orders; ++o) {
    m.orders.push_back(uint8_t(o));
    m.patterns.push_back(testmod::empty_pattern(rows, channels));
    for (int r = 0; r < rows; r += 4) m.patterns.back().at(r, 0, channels) = {uint8_t(37 + 5 * o % 40 + r % 8), 1, 0, 0, 0};
  }
  return m;
}

inline std::vector<uint32_t> wav_sound(const std::string& path) {
  std::string wav = slurp(path);
  size_t data = wav.find("data");
  return data == std::string::npos ? std::vector<uint32_t>{} : sound_after_silence(wav, data + 8);
}

constexpr int SECOND = 44100 * 4;  // bytes the device plays a second

// Live play through the disk driver into dir/played.raw, the terminal kept
// in dir/typescript; `keys` is a shell command whose output is typed into
// xmplay's terminal. It may wait with
//   wait_for TEXT       until the terminal shows TEXT,
//   wait_played BYTES   until the device has played BYTES more,
//   wait_sound          until the device plays sound (not silence),
// each giving up after five minutes or when the program has ended; a run
// that hangs ends after five minutes (status 124).
// Waiting on the device's own output, not on the clock, keys keep their
// place in the song however busy the machine.
inline ProgramRun play(const Scratch& dir, const std::string& args, const std::string& keys = "true") {
  const std::string raw = dir / "played.raw", typescript = dir / "typescript";
  // Each wait gives up at once when the program has ended (script(1) has
  // written its last line): keys for a program that is gone go nowhere.
  const std::string waits =
      "ended() { grep -q COMMAND_EXIT_CODE " + typescript + " 2>/dev/null; }; "
      "wait_for() { n=0; until grep -q -- \"$1\" " + typescript +
      " 2>/dev/null; do ended && return 1; n=$((n+1)); [ $n -gt 3000 ] && return 1; sleep 0.1; done; }; "
      "played() { stat -c %s " + raw + " 2>/dev/null || echo 0; }; "
      "wait_played() { t=$(( $(played) + $1 )); n=0; until [ \"$(played)\" -ge $t ]; do "
      "ended && return 1; n=$((n+1)); [ $n -gt 3000 ] && return 1; sleep 0.1; done; }; "
      "wait_sound() { n=0; until tail -c 4096 " + raw + " | od -An -tx1 | grep -q '[1-9a-f]'; do "
      "ended && return 1; n=$((n+1)); [ $n -gt 3000 ] && return 1; sleep 0.1; done; }; ";
  return run_program("{ " + waits + keys + "; } | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + raw +
                     " timeout 300 script -qfec '" + XMPLAY + " " + args + "' " + typescript);
}

// The WAV's frames (stereo 16-bit words) from its first, silence and all.
inline std::vector<uint32_t> wav_frames(const std::string& path) {
  std::string wav = slurp(path);
  size_t data = wav.find("data");
  if (data == std::string::npos) return {};
  std::vector<uint32_t> frames((wav.size() - data - 8) / 4);
  if (!frames.empty()) std::memcpy(frames.data(), wav.data() + data + 8, frames.size() * 4);
  return frames;
}

// How `played` is made of `made`: pieces, each played from `at` on as made
// from `at + offset` on (a seek starts a new piece). The first piece has
// offset 0; where played and made part, the next offset is the one of
// `offsets` at which the next `window` frames match. It ends where none does
// (the song's end, or where play stopped).
struct Piece {
  size_t at;
  int64_t offset;
};
inline std::vector<Piece> pieces_of(const std::vector<uint32_t>& played, const std::vector<uint32_t>& made,
                                    const std::vector<int64_t>& offsets, size_t window = 4410) {
  std::vector<Piece> pieces{{0, 0}};
  auto matches = [&](size_t i, int64_t offset, size_t n) {
    if (int64_t(i) + offset < 0 || i + n > played.size() || size_t(int64_t(i) + offset) + n > made.size()) return false;
    return std::equal(played.begin() + long(i), played.begin() + long(i + n), made.begin() + (int64_t(i) + offset));
  };
  size_t i = 0;
  for (;;) {
    while (matches(i, pieces.back().offset, 1)) ++i;
    if (i >= played.size()) return pieces;
    auto next = std::find_if(offsets.begin(), offsets.end(),
                             [&](int64_t o) { return o != pieces.back().offset && matches(i, o, window); });
    if (next == offsets.end()) return pieces;
    pieces.push_back({i, *next});
  }
}
