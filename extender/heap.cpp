// First-fit heaps over two host arenas. Offsets stored in block headers are
// arena offsets (the 32-bit "program addresses" of this host), never pointers.
// Each heap's map of blocks in use has one bit per 8-byte step of the heap, set
// exactly at the headers of the blocks in use: a release trusts the map, never
// the bits of a header that may be stale or inside another block's data.
#include "extender/extender.h"

#include <bit>
#include <cstring>

uint8_t last_error = 0;
RealModeRegisters real_mode_regs = {};

namespace {

constexpr uint32_t IN_USE = 1;
constexpr uint32_t HEADER = 8;

// The free blocks of a heap in address order, kept beside the chain so that an
// allocation skips the blocks in use and a release finds its neighbours without
// walking the chain. Places and merges are exactly those of the chain walk; the
// blocks themselves are not touched beyond their headers. When a heap has more
// free blocks than the index holds, the index is dropped and both operations
// walk the chain, until a release's merge pass finds few enough again.
constexpr uint32_t INDEX_CAPACITY = 4096;

struct Heap {
  uint8_t* arena = nullptr;
  uint32_t start = 0;  // offset of the first header
  uint32_t end = 0;    // offset one past the heap, where its map begins
  uint8_t* in_use_map = nullptr;  // bit k: a block in use has its header at start + 8k
  uint32_t map_bytes = 0;
  bool indexed = false;
  uint32_t free_count = 0;
  uint32_t free_blocks[INDEX_CAPACITY];  // header offsets, ascending
};

Heap heaps[2];

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t block_size(const Heap& h, uint32_t off) { return load32(h.arena + off); }
uint32_t block_next(const Heap& h, uint32_t off) { return load32(h.arena + off + 4); }
void set_size(Heap& h, uint32_t off, uint32_t v) { store32(h.arena + off, v); }
void set_next(Heap& h, uint32_t off, uint32_t v) { store32(h.arena + off + 4, v); }

// The map's byte and bit of the header at off.
uint8_t& map_byte(const Heap& h, uint32_t off) { return h.in_use_map[(off - h.start) / HEADER / 8]; }
uint8_t map_bit(const Heap& h, uint32_t off) { return uint8_t(1u << ((off - h.start) / HEADER % 8)); }
bool in_use_at(const Heap& h, uint32_t off) { return (map_byte(h, off) & map_bit(h, off)) != 0; }

// Marks the free block at off in use, cut to n bytes when 16 or more remain.
// Returns the offset of the remainder made, 0 for none.
uint32_t take_block(Heap& h, uint32_t off, uint32_t n) {
  uint32_t s = block_size(h, off);
  uint32_t fresh = 0;
  if (s - n >= 16) {
    fresh = off + HEADER + n;
    set_size(h, fresh, s - n - HEADER);
    set_next(h, fresh, block_next(h, off));
    set_next(h, off, fresh);
    s = n;
  }
  set_size(h, off, s | IN_USE);
  map_byte(h, off) = uint8_t(map_byte(h, off) | map_bit(h, off));
  return fresh;
}

void index_remove(Heap& h, uint32_t i) {
  std::memmove(&h.free_blocks[i], &h.free_blocks[i + 1], (h.free_count - i - 1) * sizeof(uint32_t));
  --h.free_count;
}

void index_insert(Heap& h, uint32_t i, uint32_t off) {
  if (h.free_count == INDEX_CAPACITY) {
    h.indexed = false;
    return;
  }
  std::memmove(&h.free_blocks[i + 1], &h.free_blocks[i], (h.free_count - i) * sizeof(uint32_t));
  h.free_blocks[i] = off;
  ++h.free_count;
}

void* heap_alloc(Heap& h, uint32_t size) {
  if (h.arena == nullptr) return nullptr;
  if (size > 0xFFFFFFF0u) return nullptr;
  uint32_t n = (size + 7u) & ~7u;
  if (n == 0) return nullptr;  // caller treats size 0 as success
  uint32_t found = 0;
  if (h.indexed) {
    for (uint32_t i = 0; i < h.free_count; ++i) {
      uint32_t off = h.free_blocks[i];
      if (block_size(h, off) < n) continue;
      // The remainder lies between the block and its successor: same place.
      uint32_t fresh = take_block(h, off, n);
      if (fresh != 0) {
        h.free_blocks[i] = fresh;
      } else {
        index_remove(h, i);
      }
      found = off;
      break;
    }
  } else {
    for (uint32_t off = h.start; off != 0; off = block_next(h, off)) {
      uint32_t s = block_size(h, off);
      if ((s & IN_USE) != 0 || s < n) continue;
      take_block(h, off, n);
      found = off;
      break;
    }
  }
  if (found == 0) return nullptr;
  last_error = ERR_NONE;
  return h.arena + found + HEADER;
}

// The header offset of the address handed out as p when p lies in h at a
// header's distance from the start; 0 otherwise. Compared as integers: p may
// point anywhere.
uint32_t header_in(const Heap& h, const uint8_t* p) {
  if (h.arena == nullptr) return 0;
  uintptr_t base = reinterpret_cast<uintptr_t>(h.arena);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at < base + h.start + HEADER || at >= base + h.end) return 0;
  uint32_t off = uint32_t(at - base) - HEADER;
  return (off - h.start) % HEADER == 0 ? off : 0;
}

// The merge pass over the whole chain; it also rebuilds the index when the
// heap's free blocks fit in it again.
void heap_merge_pass(Heap& h) {
  uint32_t count = 0;
  uint32_t off = h.start;
  while (off != 0) {
    uint32_t next = block_next(h, off);
    bool is_free = (block_size(h, off) & IN_USE) == 0;
    if (next != 0 && is_free && (block_size(h, next) & IN_USE) == 0) {
      set_size(h, off, block_size(h, off) + block_size(h, next) + HEADER);
      set_next(h, off, block_next(h, next));
      continue;  // test the same block again
    }
    if (is_free) {
      if (count < INDEX_CAPACITY) h.free_blocks[count] = off;
      ++count;
    }
    off = next;
  }
  h.indexed = count <= INDEX_CAPACITY;
  h.free_count = h.indexed ? count : 0;
}

// Release with the index: the block's free neighbours are found beside it in
// the index, and merged with it as the merge pass would.
void heap_release_indexed(Heap& h, uint32_t off) {
  uint32_t lo = 0, hi = h.free_count;  // first index entry above off
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (h.free_blocks[mid] < off) lo = mid + 1; else hi = mid;
  }
  uint32_t i = lo;
  uint32_t next = block_next(h, off);
  if (next != 0 && i < h.free_count && h.free_blocks[i] == next) {
    set_size(h, off, block_size(h, off) + block_size(h, next) + HEADER);
    set_next(h, off, block_next(h, next));
    index_remove(h, i);
  }
  if (i > 0) {
    uint32_t prev = h.free_blocks[i - 1];
    if (block_next(h, prev) == off) {
      set_size(h, prev, block_size(h, prev) + block_size(h, off) + HEADER);
      set_next(h, prev, block_next(h, off));
      return;
    }
  }
  index_insert(h, i, off);
  if (!h.indexed) heap_merge_pass(h);
}

void heap_stats(HeapId id, uint32_t* total, uint32_t* largest, uint32_t* used) {
  const Heap& h = heaps[id];
  *total = *largest = *used = 0;
  if (h.arena == nullptr) return;
  for (uint32_t off = h.start; off != 0; off = block_next(h, off)) {
    uint32_t s = block_size(h, off);
    if (s & IN_USE) {
      *used += s & ~IN_USE;
    } else {
      *total += s;
      if (s > *largest) *largest = s;
    }
  }
}

}  // namespace

void extender_heaps_init(uint8_t* low_arena, uint32_t low_start, uint32_t low_end,
                         uint8_t* high_arena, uint32_t high_size) {
  heaps[HEAP_LOW].arena = low_arena;
  heaps[HEAP_LOW].start = low_start;
  heaps[HEAP_LOW].end = low_end;
  heaps[HEAP_HIGH].arena = high_arena;
  heaps[HEAP_HIGH].start = 8;
  heaps[HEAP_HIGH].end = high_size;
  for (Heap& h : heaps) {
    h.indexed = h.arena != nullptr;
    h.free_count = 0;
    h.in_use_map = nullptr;
    h.map_bytes = 0;
    if (h.arena == nullptr) continue;
    h.map_bytes = heap_map_bytes(h.end - h.start);
    h.end -= h.map_bytes;
    h.in_use_map = h.arena + h.end;
    std::memset(h.in_use_map, 0, h.map_bytes);
    set_size(h, h.start, h.end - h.start - HEADER);
    set_next(h, h.start, 0);
    h.free_blocks[h.free_count++] = h.start;
  }
  last_error = ERR_NONE;
}

void* mem_alloc(uint32_t size) {
  if (size == 0) {  // succeeds with a null address
    last_error = ERR_NONE;
    return nullptr;
  }
  last_error = ERR_NO_HIGH_MEMORY;
  if (void* p = heap_alloc(heaps[HEAP_HIGH], size)) return p;
  last_error = ERR_NO_LOW_MEMORY;
  if (void* p = heap_alloc(heaps[HEAP_LOW], size)) return p;
  last_error = ERR_NO_MEMORY;
  return nullptr;
}

void* mem_alloc_zeroed(uint32_t size) {
  void* p = mem_alloc(size);
  if (p != nullptr) {
    // The whole block, including a remainder that was too small to split off.
    uint32_t s = load32(static_cast<uint8_t*>(p) - HEADER) & ~IN_USE;
    std::memset(p, 0, s);
  }
  return p;
}

void* mem_alloc_low(uint32_t size) {
  if (size == 0) {
    last_error = ERR_NONE;
    return nullptr;
  }
  last_error = ERR_NO_LOW_MEMORY;
  return heap_alloc(heaps[HEAP_LOW], size);
}

void mem_free(void* address) {
  if (address == nullptr) return;
  const uint8_t* p = static_cast<const uint8_t*>(address);
  // The heap is chosen by the arena that holds the block. Only the start of a
  // block in use is released: a block freed twice, an address inside a block
  // or outside both heaps, and a header left behind by a merge change nothing.
  Heap* h = &heaps[HEAP_HIGH];
  uint32_t off = header_in(*h, p);
  if (off == 0) {
    h = &heaps[HEAP_LOW];
    off = header_in(*h, p);
  }
  if (off == 0 || !in_use_at(*h, off)) return;
  map_byte(*h, off) = uint8_t(map_byte(*h, off) & ~map_bit(*h, off));
  set_size(*h, off, block_size(*h, off) & ~IN_USE);
  if (h->indexed) {
    heap_release_indexed(*h, off);
  } else {
    heap_merge_pass(*h);
  }
}

uint32_t mem_total_free_high() {
  uint32_t t, l, u;
  heap_stats(HEAP_HIGH, &t, &l, &u);
  return t;
}
uint32_t mem_total_free_low() {
  uint32_t t, l, u;
  heap_stats(HEAP_LOW, &t, &l, &u);
  return t;
}
uint32_t mem_largest_free_high() {
  uint32_t t, l, u;
  heap_stats(HEAP_HIGH, &t, &l, &u);
  return l;
}
uint32_t mem_largest_free_low() {
  uint32_t t, l, u;
  heap_stats(HEAP_LOW, &t, &l, &u);
  return l;
}
uint32_t heap_used_bytes(HeapId heap) {
  uint32_t t, l, u;
  heap_stats(heap, &t, &l, &u);
  return u;
}

bool heap_check(HeapId id, const char** reason) {
  const Heap& h = heaps[id];
  const char* why = nullptr;
  if (h.arena == nullptr) {
    why = "heap not initialised";
  } else {
    uint32_t off = h.start;
    bool prev_free = false;
    uint32_t blocks = 0;
    uint32_t free_seen = 0;
    uint32_t in_use_seen = 0;
    while (why == nullptr) {
      if (off < h.start || off + HEADER > h.end) { why = "header outside the heap"; break; }
      uint32_t s = block_size(h, off);
      uint32_t data = s & ~IN_USE;
      bool is_free = (s & IN_USE) == 0;
      if (data % 8 != 0) { why = "block size not a multiple of 8"; break; }
      if (uint64_t(off) + HEADER + data > h.end) { why = "block runs past the heap end"; break; }
      if (is_free && prev_free) { why = "two neighbouring free blocks"; break; }
      if (in_use_at(h, off) == is_free) { why = "map of blocks in use differs from the chain"; break; }
      in_use_seen += is_free ? 0 : 1;
      if (is_free && h.indexed) {
        if (free_seen >= h.free_count || h.free_blocks[free_seen] != off) {
          why = "free-block index differs from the chain";
          break;
        }
        ++free_seen;
      }
      uint32_t next = block_next(h, off);
      if (next == 0) {
        if (off + HEADER + data != h.end) {
          why = "chain ends before the heap end";
        } else if (h.indexed && free_seen != h.free_count) {
          why = "free-block index differs from the chain";
        } else {
          // Every header in use has its bit; no other bit may be set.
          uint32_t bits = 0;
          for (uint32_t i = 0; i < h.map_bytes; ++i) bits += uint32_t(std::popcount(h.in_use_map[i]));
          if (bits != in_use_seen) why = "map of blocks in use differs from the chain";
        }
        break;
      }
      if (next != off + HEADER + data) { why = "gap or overlap between blocks"; break; }
      if (++blocks > (h.end - h.start) / HEADER) { why = "chain loops"; break; }
      prev_free = is_free;
      off = next;
    }
  }
  if (reason != nullptr) *reason = why;
  return why == nullptr;
}
