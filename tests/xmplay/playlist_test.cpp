// The playlist: moving on and back within its ends, a file taken out where
// it failed, and --shuffle's order, which depends on the seed alone (the
// order of one seed is pinned: it is what --seed promises on every build).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/xmplay/playlist.h"

namespace {

using xmplay::Playlist;

std::vector<std::string> files(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(std::string(1, 'f').append(std::to_string(i)));
  return v;
}

TEST(Playlist, MovesWithinItsEndsAndDropsAFailedFile) {
  Playlist list({"a", "b", "c"});
  EXPECT_EQ(list.current(), "a");
  EXPECT_FALSE(list.previous());
  EXPECT_TRUE(list.next());
  EXPECT_TRUE(list.next());
  EXPECT_FALSE(list.next()) << "no file after the last";
  EXPECT_EQ(list.current(), "c");
  list.previous();
  list.drop_current();  // b
  EXPECT_EQ(list.files(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list.current(), "c") << "the place holds the file after it";
  list.drop_current();
  EXPECT_TRUE(list.at_end());
}

TEST(Playlist, ShuffleIsAPermutationFixedByItsSeed) {
  Playlist a(files(20)), b(files(20)), c(files(20));
  a.shuffle(42);
  b.shuffle(42);
  c.shuffle(43);
  EXPECT_EQ(a.files(), b.files());
  EXPECT_NE(a.files(), c.files());
  EXPECT_NE(a.files(), files(20));
  std::vector<std::string> sorted = a.files();
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected = files(20);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(a.position(), 0u);

  Playlist pinned(files(6));
  pinned.shuffle(7);
  // Worked out apart from the code (SplitMix64, Fisher-Yates from the end).
  EXPECT_EQ(pinned.files(), (std::vector<std::string>{"f1", "f5", "f0", "f2", "f4", "f3"}));
}

TEST(Playlist, EveryFileComesFirstForSomeSeed) {
  // Fisher-Yates with a good generator: no place is out of reach.
  std::vector<int> first(5, 0);
  for (uint64_t seed = 0; seed < 200; ++seed) {
    Playlist list(files(5));
    list.shuffle(seed);
    ++first[size_t(list.current()[1] - '0')];
  }
  for (int n : first) EXPECT_GT(n, 15);
}

}  // namespace
