#include <gtest/gtest.h>

#include <cstring>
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
  // The extended heap is one free block of 1024 - 8 - 8 = 1008 bytes.
  ASSERT_EQ(mem_largest_free_high(), 1008u);
  std::memset(high.data(), 0xAB, high.size());
  extender_heaps_init(low.data(), 64, 4096, high.data(), 1024);
  void* p = mem_alloc_zeroed(1000);  // leaves 8 bytes: not split
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(block_size(p), 1008u);
  const uint8_t* b = static_cast<uint8_t*>(p);
  for (uint32_t i = 0; i < 1008; ++i) ASSERT_EQ(b[i], 0) << i;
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
  EXPECT_EQ(mem_largest_free_high(), 1008u);
  expect_heaps_sound();
}

TEST_F(SmallHeaps, FallsBackToLowHeapThenFails) {
  void* big = mem_alloc(1000);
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
  EXPECT_EQ(mem_largest_free_low(), 4096u - 64 - 8);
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
  EXPECT_EQ(mem_largest_free_high(), 1008u);
  EXPECT_EQ(mem_largest_free_low(), 4096u - 64 - 8);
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
  struct Block { uint32_t off, size; bool used; };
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
};

// Enough room for more free blocks than the heap's index of them holds, so the
// walk without the index and the return to it are exercised too.
TEST(LargeHeap, PlacesEveryBlockWhereTheChainWalkWould) {
  constexpr uint32_t SIZE = 4u << 20;
  std::vector<uint8_t> low(4096), high(SIZE);
  extender_heaps_init(low.data(), 64, 4096, high.data(), SIZE);
  ModelHeap model(8, SIZE);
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
  EXPECT_EQ(mem_largest_free_high(), SIZE - 16);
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
