// The files a run plays, in the order it plays them, and where it is. A
// shuffled order comes from its seed alone (a generator of our own, not the
// standard library's distributions, whose results differ between library
// versions), so --seed N plays the same order everywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace xmplay {

class Playlist {
 public:
  explicit Playlist(std::vector<std::string> files);
  // Puts the files in an order drawn from `seed` and starts at the first.
  void shuffle(uint64_t seed);

  size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  // 0-based place of the current file.
  size_t position() const { return position_; }
  const std::string& current() const { return files_[position_]; }
  const std::vector<std::string>& files() const { return files_; }

  // Moves on or back by one; false (and staying) at either end.
  bool next();
  bool previous();
  // Takes the current file out (one that cannot be loaded, so that going
  // back does not meet it again); the place then holds the file after it,
  // or is one past the end. The caller checks at_end().
  void drop_current();
  bool at_end() const { return position_ >= files_.size(); }

 private:
  std::vector<std::string> files_;
  size_t position_ = 0;
};

// A seed for --shuffle without --seed, from the system's random source:
// below a million, to be typed back.
uint64_t random_seed();

}  // namespace xmplay
