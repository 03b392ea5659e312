#include "apps/xmplay/playlist.h"

#include <random>
#include <utility>

namespace xmplay {

namespace {

// SplitMix64: small, fully defined, and good enough to order a playlist.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Playlist::Playlist(std::vector<std::string> files) : files_(std::move(files)) {}

void Playlist::shuffle(uint64_t seed) {
  // Fisher-Yates; the modulo's bias is below 2^-40 for any list a user has.
  uint64_t state = seed;
  for (size_t i = files_.size(); i > 1; --i) std::swap(files_[i - 1], files_[splitmix64(state) % i]);
  position_ = 0;
}

bool Playlist::next() {
  if (position_ + 1 >= files_.size()) return false;
  ++position_;
  return true;
}

bool Playlist::previous() {
  if (position_ == 0) return false;
  --position_;
  return true;
}

void Playlist::drop_current() {
  if (position_ < files_.size()) files_.erase(files_.begin() + long(position_));
}

uint64_t random_seed() {
  // Short enough to type back.
  std::random_device device;
  return ((uint64_t(device()) << 32) ^ device()) % 1000000;
}

}  // namespace xmplay
