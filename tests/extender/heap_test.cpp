#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extender/extender.h"
#include "host/pc/machine.h"

namespace {

uint32_t block_size(void* p) {
  uint32_t s;
  std::memcpy(&s, static_cast<uint8_t*>(p) - 8, 4);
  return s & ~1u;
}

void expect_heaps_sound() {
  const char* why = nullptr;
  EXPECT_TRUE(heap_check(HEAP_LOW, &why)) << why;
  EXPECT_TRUE(heap_check(HEAP_HIGH, &why)) << why;
}

// Each heap starts as one free block: its range less the first header and the
// map of blocks in use above it.
constexpr uint32_t HIGH_FREE = 1024 - 8 - heap_map_bytes(1024 - 8) - 8;  // 992
constexpr uint32_t LOW_FREE = 4096 - 64 - heap_map_bytes(4096 - 64) - 8;  // 3960

// Small arenas so that "full" is easy to reach.
struct SmallHeaps : ::testing::Test {
  std::vector<uint8_t> low = std::vector<uint8_t>(4096);
  std::vector<uint8_t> high = std::vector<uint8_t>(1024);
  void SetUp() override { extender_heaps_init(low.data(), 64, 4096, high.data(), 1024); }
};

TEST_F(SmallHeaps, RoundsRequestsToEightBytes) {
  struct Case { uint32_t request, taken; } cases[] = {{1, 8}, {8, 8}, {9, 16}, {17, 24}, {100, 104}};
  for (const Case& c : cases) {
    void* p = mem_alloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_size(p), c.taken) << c.request;
    EXPECT_EQ(last_error, 0);
  }
  expect_heaps_sound();
}

TEST_F(SmallHeaps, ZeroSizeSucceedsWithNull) {
  last_error = 7;
  EXPECT_EQ(mem_alloc(0), nullptr);
  EXPECT_EQ(last_error, 0);
  uint32_t before = mem_total_free_high();
  EXPECT_EQ(mem_alloc_zeroed(0), nullptr);
  EXPECT_EQ(mem_total_free_high(), before);
}

TEST_F(SmallHeaps, SmallRemainderStaysInTheBlockAndIsZeroed) {
  ASSERT_EQ(mem_largest_free_high(), HIGH_FREE);
  std::memset(high.data(), 0xAB, high.size());
  extender_heaps_init(low.data(), 64, 4096, high.data(), 1024);
  void* p = mem_alloc_zeroed(HIGH_FREE - 8);  // leaves 8 bytes: not split
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(block_size(p), HIGH_FREE);
  const uint8_t* b = static_cast<uint8_t*>(p);
  for (uint32_t i = 0; i < HIGH_FREE; ++i) ASSERT_EQ(b[i], 0) << i;
  expect_heaps_sound();
}

TEST_F(SmallHeaps, ReleaseMergesNeighbours) {
  void* a = mem_alloc(64);
  void* b = mem_alloc(128);
  void* c = mem_alloc(32);
  ASSERT_TRUE(a && b && c);
  mem_free(b);
  mem_free(a);
  // A and B became one free block of 64 + 128 + 8, reused in place.
  void* ab = mem_alloc(200);
  EXPECT_EQ(ab, a);
  EXPECT_EQ(block_size(ab), 200u);
  mem_free(ab);
  mem_free(c);
  EXPECT_EQ(mem_largest_free_high(), HIGH_FREE);
  expect_heaps_sound();
}

TEST_F(SmallHeaps, FallsBackToLowHeapThenFails) {
  void* big = mem_alloc(HIGH_FREE);
  ASSERT_NE(big, nullptr);
  void* p = mem_alloc(100);  // extended heap full
  ASSERT_NE(p, nullptr);
  EXPECT_GE(static_cast<uint8_t*>(p), low.data());
  EXPECT_LT(static_cast<uint8_t*>(p), low.data() + low.size());
  EXPECT_EQ(last_error, 0);
  EXPECT_EQ(mem_alloc(8000), nullptr);
  EXPECT_EQ(last_error, 1);
  EXPECT_EQ(mem_alloc_low(8000), nullptr);
  EXPECT_EQ(last_error, 2);
  mem_free(p);  // goes back to the low heap
  EXPECT_EQ(mem_largest_free_low(), LOW_FREE);
  expect_heaps_sound();
}

TEST_F(SmallHeaps, ManyAllocationsAndReleasesKeepTheInvariants) {
  void* blocks[40] = {};
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    seed = seed * 1103515245u + 12345u;
    int i = int((seed >> 16) % 40);
    if (blocks[i]) {
      mem_free(blocks[i]);
      blocks[i] = nullptr;
    } else {
      blocks[i] = (seed & 1) ? mem_alloc((seed >> 8) % 120 + 1) : mem_alloc_low((seed >> 8) % 300 + 1);
    }
    const char* why = nullptr;
    ASSERT_TRUE(heap_check(HEAP_LOW, &why)) << round << ": " << why;
    ASSERT_TRUE(heap_check(HEAP_HIGH, &why)) << round << ": " << why;
  }
  for (void*& b : blocks) mem_free(b);
  EXPECT_EQ(mem_largest_free_high(), HIGH_FREE);
  EXPECT_EQ(mem_largest_free_low(), LOW_FREE);
}

TEST_F(SmallHeaps, CheckerCatchesACorruptChain) {
  void* a = mem_alloc(16);
  ASSERT_NE(a, nullptr);
  uint32_t bad = 12;  // not a multiple of 8
  std::memcpy(static_cast<uint8_t*>(a) - 8, &bad, 4);
  const char* why = nullptr;
  EXPECT_FALSE(heap_check(HEAP_HIGH, &why));
  EXPECT_NE(why, nullptr);
}

// The chain walk as the allocator is described, over a list of blocks: the
// places every allocation must get, whatever shortcuts the heap takes.
struct ModelHeap {
  struct Block {
    uint32_t off, size;
    bool used;
    friend bool operator==(const Block&, const Block&) = default;
  };
  std::vector<Block> blocks;
  ModelHeap(uint32_t start, uint32_t end) { blocks.push_back({start, end - start - 8, false}); }
  uint32_t alloc(uint32_t size) {  // header offset, 0 for none
    uint32_t n = (size + 7u) & ~7u;
    for (size_t i = 0; i < blocks.size(); ++i) {
      Block& b = blocks[i];
      if (b.used || b.size < n) continue;
      if (b.size - n >= 16) {
        Block rest{b.off + 8 + n, b.size - n - 8, false};
        b.size = n;
        blocks.insert(blocks.begin() + long(i) + 1, rest);
      }
      blocks[i].used = true;
      return blocks[i].off;
    }
    return 0;
  }
  void release(uint32_t off) {
    for (Block& b : blocks) if (b.off == off) b.used = false;
    for (size_t i = 0; i + 1 < blocks.size();) {
      if (!blocks[i].used && !blocks[i + 1].used) {
        blocks[i].size += blocks[i + 1].size + 8;
        blocks.erase(blocks.begin() + long(i) + 1);
      } else {
        ++i;
      }
    }
  }
  bool in_use(uint32_t off) const {
    for (const Block& b : blocks)
      if (b.off == off) return b.used;
    return false;
  }
};

// The chain as it lies in an arena, header by header from `start`.
std::vector<ModelHeap::Block> chain_in(const std::vector<uint8_t>& arena, uint32_t start) {
  std::vector<ModelHeap::Block> chain;
  for (uint32_t off = start; off != 0 && off + 8 <= arena.size() && chain.size() < arena.size() / 8;) {
    uint32_t size, next;
    std::memcpy(&size, &arena[off], 4);
    std::memcpy(&next, &arena[off + 4], 4);
    chain.push_back({off, size & ~1u, (size & 1) != 0});
    off = next;
  }
  return chain;
}

// Where the chain and the model first part, "" when they agree.
std::string first_difference(const std::vector<ModelHeap::Block>& chain, const ModelHeap& model) {
  for (size_t i = 0; i < std::max(chain.size(), model.blocks.size()); ++i) {
    if (i < chain.size() && i < model.blocks.size() && chain[i] == model.blocks[i]) continue;
    auto show = [](const std::vector<ModelHeap::Block>& v, size_t k) {
      return k < v.size() ? std::to_string(v[k].off) + "+" + std::to_string(v[k].size) + (v[k].used ? " used" : " free")
                          : std::string("none");
    };
    return "block " + std::to_string(i) + ": chain " + show(chain, i) + ", walk " + show(model.blocks, i);
  }
  return "";
}

// Enough room for more free blocks than the heap's index of them holds, so the
// walk without the index and the return to it are exercised too.
TEST(LargeHeap, PlacesEveryBlockWhereTheChainWalkWould) {
  constexpr uint32_t SIZE = 4u << 20;
  std::vector<uint8_t> low(4096), high(SIZE);
  extender_heaps_init(low.data(), 64, 4096, high.data(), SIZE);
  ModelHeap model(8, SIZE - heap_map_bytes(SIZE - 8));
  std::vector<uint32_t> live;
  auto alloc = [&](uint32_t size) {
    uint8_t* p = static_cast<uint8_t*>(mem_alloc(size));
    uint32_t want = model.alloc(size);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p, high.data());
    ASSERT_EQ(uint32_t(p - high.data()) - 8, want) << "size " << size;
    live.push_back(want);
  };
  auto release = [&](size_t i) {
    mem_free(high.data() + live[i] + 8);
    model.release(live[i]);
    live[i] = live.back();
    live.pop_back();
  };
  const char* why = nullptr;
  // Ten thousand small blocks, every other one freed: more holes than the
  // index holds.
  for (int i = 0; i < 10000; ++i) ASSERT_NO_FATAL_FAILURE(alloc(8 + (i % 3) * 8));
  for (size_t i = live.size(); i-- > 0;) {
    if (i % 2 == 0) release(i);
  }
  ASSERT_TRUE(heap_check(HEAP_HIGH, &why)) << why;
  uint32_t seed = 99;
  for (int round = 0; round < 10000; ++round) {
    seed = seed * 1103515245u + 12345u;
    if (!live.empty() && (seed >> 30) < 2) {
      release(size_t(seed >> 8) % live.size());
    } else {
      ASSERT_NO_FATAL_FAILURE(alloc((seed >> 12) % 200 + 1));
    }
    if (round % 1000 == 0) {
      ASSERT_TRUE(heap_check(HEAP_HIGH, &why)) << round << ": " << why;
    }
  }
  while (!live.empty()) release(live.size() - 1);
  ASSERT_TRUE(heap_check(HEAP_HIGH, &why)) << why;
  EXPECT_EQ(mem_largest_free_high(), SIZE - heap_map_bytes(SIZE - 8) - 16);
}

TEST_F(SmallHeaps, FreeingTwiceChangesNothing) {
  void* a = mem_alloc(64);
  void* b = mem_alloc(64);
  mem_free(a);
  uint32_t before = mem_total_free_high();
  mem_free(a);
  EXPECT_EQ(mem_total_free_high(), before);
  EXPECT_EQ(mem_alloc(64), a);
  mem_free(b);
  expect_heaps_sound();
}

// A block A freed into its free neighbour P leaves its old header inside P;
// when P is taken again as X, X's data there may read as a block in use.
// Releasing A's old address then changes nothing, and the next allocation
// goes where the chain walk puts it, outside X.
TEST_F(SmallHeaps, AStaleSecondFreeChangesNothing) {
  ModelHeap model(8, 1024 - heap_map_bytes(1024 - 8));
  uint8_t* p = static_cast<uint8_t*>(mem_alloc(64));
  uint8_t* a = static_cast<uint8_t*>(mem_alloc(64));
  ASSERT_NE(mem_alloc(64), nullptr);  // keeps A from the free tail
  for (int i = 0; i < 3; ++i) model.alloc(64);
  mem_free(p);
  mem_free(a);
  model.release(uint32_t(p - high.data()) - 8);
  model.release(uint32_t(a - high.data()) - 8);
  uint8_t* x = static_cast<uint8_t*>(mem_alloc(136));
  ASSERT_EQ(x, p);
  model.alloc(136);
  const uint32_t stale[2] = {64 | 1, uint32_t(a - high.data()) + 64};
  std::memcpy(a - 8, stale, 8);
  const std::vector<uint8_t> high_before = high, low_before = low;
  mem_free(a);
  EXPECT_TRUE(high == high_before) << "the extended arena changed";
  EXPECT_TRUE(low == low_before) << "the low arena changed";
  expect_heaps_sound();
  uint8_t* next = static_cast<uint8_t*>(mem_alloc(64));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(uint32_t(next - high.data()) - 8, model.alloc(64));
  EXPECT_TRUE(next >= x + 136 || next + 64 <= x) << "inside X";
  EXPECT_EQ(first_difference(chain_in(high, 8), model), "");
  expect_heaps_sound();
}

// Only the address of a block in use is released; nothing else a caller may
// pass changes either heap.
TEST_F(SmallHeaps, AFreeOfAnythingButABlockInUseChangesNothing) {
  uint8_t* a = static_cast<uint8_t*>(mem_alloc(64));
  uint8_t* b = static_cast<uint8_t*>(mem_alloc(64));
  uint8_t* l = static_cast<uint8_t*>(mem_alloc_low(64));
  ASSERT_TRUE(a && b && l);
  mem_free(b);
  std::memset(a, 0x41, 64);  // reads as headers of blocks in use everywhere
  int elsewhere = 0;
  struct Case {
    const char* what;
    void* address;
  } cases[] = {
      {"a block freed before", b},
      {"inside a block in use", a + 16},
      {"inside its first data word", a + 4},
      {"one byte past its start", a + 1},
      {"its header", a - 8},
      {"the extended heap's map", high.data() + 1024 - 8},
      {"inside a low block", l + 8},
      {"the low arena below the heap", low.data() + 16},
      {"outside both arenas", &elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> high_before = high, low_before = low;
    mem_free(c.address);
    EXPECT_TRUE(high == high_before) << "the extended arena changed";
    EXPECT_TRUE(low == low_before) << "the low arena changed";
    expect_heaps_sound();
  }
  mem_free(a);
  mem_free(l);
  EXPECT_EQ(mem_largest_free_high(), HIGH_FREE);
  EXPECT_EQ(mem_largest_free_low(), LOW_FREE);
}

// Random allocations and releases mixed with stale and foreign frees, every
// block's data reading as headers in use: the chain stays what the plain walk
// over its blocks makes of the same calls (the foreign frees release nothing
// unless they hit a block in use). Half the seeds start with more holes than
// the heap's index holds.
TEST(LargeHeap, StaleAndForeignFreesKeepTheChainOfThePlainWalk) {
  constexpr uint32_t SIZE = 1u << 20;
  struct Case {
    uint32_t seed;
    bool holes;
  } cases[] = {{1, false}, {2, true}, {0x5EED, false}, {0xC0FFEE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::vector<uint8_t> low(4096), high(SIZE);
    extender_heaps_init(low.data(), 64, 4096, high.data(), SIZE);
    ModelHeap model(8, SIZE - heap_map_bytes(SIZE - 8));
    std::vector<uint32_t> live, dead;  // header offsets
    uint32_t seed = c.seed;
    auto random = [&] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    auto alloc = [&](uint32_t size) {
      uint8_t* p = static_cast<uint8_t*>(mem_alloc(size));
      const uint32_t want = model.alloc(size);
      if (want == 0) {  // the extended heap is full: a low block, given back
        ASSERT_TRUE(p == nullptr || (p > low.data() && p < low.data() + low.size()));
        mem_free(p);
        return;
      }
      ASSERT_EQ(uint32_t(p - high.data()) - 8, want) << "size " << size;
      for (uint32_t i = 0; i + 8 <= ((size + 7) & ~7u); i += 8) {
        const uint32_t word[2] = {((random() % 64) * 8) | 1, want + 8 + i};
        std::memcpy(p + i, word, 8);
      }
      live.push_back(want);
    };
    // Frees the address handed out as high + off + 8 (off may be anything).
    auto release = [&](uint32_t off) {
      const bool real = model.in_use(off);
      const std::vector<uint8_t> before = real ? std::vector<uint8_t>() : high;
      mem_free(high.data() + off + 8);
      model.release(off);
      if (real) {
        live.erase(std::find(live.begin(), live.end(), off));
        dead.push_back(off);
      } else {
        ASSERT_TRUE(high == before) << "a free of " << off << " changed the arena";
      }
    };
    if (c.holes) {
      for (int i = 0; i < 10000; ++i) ASSERT_NO_FATAL_FAILURE(alloc(8));
      for (size_t i = 0; i < 10000; i += 2) ASSERT_NO_FATAL_FAILURE(release(live[i / 2]));
    }
    for (int round = 0; round < 6000; ++round) {
      const uint32_t r = random();
      switch (r % 8) {
        case 0: case 1: case 2:
          ASSERT_NO_FATAL_FAILURE(alloc(random() % (r & 8 ? 2000 : 200) + 1));
          break;
        case 3: case 4:
          if (!live.empty()) {
            ASSERT_NO_FATAL_FAILURE(release(live[random() % live.size()]));
          }
          break;
        case 5:
          if (!dead.empty()) {
            ASSERT_NO_FATAL_FAILURE(release(dead[random() % dead.size()]));
          }
          break;
        case 6:  // any 8-byte step of the arena, or any byte
          ASSERT_NO_FATAL_FAILURE(release(r & 8 ? (random() % (SIZE / 8)) * 8 : random() % SIZE));
          break;
        case 7: {
          int elsewhere = 0;
          mem_free(r & 8 ? static_cast<void*>(&elsewhere) : static_cast<void*>(low.data() + random() % 4096));
          break;
        }
      }
      if (round % 64 == 0 || round == 5999) {
        ASSERT_EQ(first_difference(chain_in(high, 8), model), "") << "round " << round;
        const char* why = nullptr;
        ASSERT_TRUE(heap_check(HEAP_HIGH, &why)) << "round " << round << ": " << why;
        ASSERT_TRUE(heap_check(HEAP_LOW, &why)) << "round " << round << ": " << why;
      }
    }
  }
}

TEST(MachineHeaps, LowBlocksLieBelowOneMebibyteAndGoBack) {
  machine_init();
  uint32_t free_low = mem_total_free_low();
  void* p = mem_alloc_low(4000);
  ASSERT_NE(p, nullptr);
  uint8_t* base = machine_low_arena();
  EXPECT_LT(uint32_t(static_cast<uint8_t*>(p) - base), 0x100000u);
  EXPECT_LT(mem_total_free_low(), free_low);
  mem_free(p);
  EXPECT_EQ(mem_total_free_low(), free_low);
  expect_heaps_sound();
}

}  // namespace
