// First-fit heaps over two host arenas. Offsets stored in block headers are
// arena offsets (the 32-bit "program addresses" of this host), never pointers.
#include "extender/extender.h"

#include <cstring>

uint8_t last_error = 0;
RealModeRegisters real_mode_regs = {};

namespace {

constexpr uint32_t IN_USE = 1;
constexpr uint32_t HEADER = 8;

struct Heap {
  uint8_t* arena = nullptr;
  uint32_t start = 0;  // offset of the first header
  uint32_t end = 0;    // offset one past the heap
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

void* heap_alloc(Heap& h, uint32_t size) {
  if (h.arena == nullptr) return nullptr;
  if (size > 0xFFFFFFF0u) return nullptr;
  uint32_t n = (size + 7u) & ~7u;
  if (n == 0) return nullptr;  // caller treats size 0 as success
  for (uint32_t off = h.start; off != 0; off = block_next(h, off)) {
    uint32_t s = block_size(h, off);
    if ((s & IN_USE) != 0 || s < n) continue;
    if (s - n >= 16) {
      uint32_t fresh = off + HEADER + n;
      set_size(h, fresh, s - n - HEADER);
      set_next(h, fresh, block_next(h, off));
      set_next(h, off, fresh);
      s = n;
    }
    set_size(h, off, s | IN_USE);
    last_error = ERR_NONE;
    return h.arena + off + HEADER;
  }
  return nullptr;
}

bool heap_owns(const Heap& h, const uint8_t* p) {
  return h.arena != nullptr && p >= h.arena + h.start + HEADER && p < h.arena + h.end;
}

void heap_merge_pass(Heap& h) {
  uint32_t off = h.start;
  while (off != 0) {
    uint32_t next = block_next(h, off);
    if (next != 0 && (block_size(h, off) & IN_USE) == 0 && (block_size(h, next) & IN_USE) == 0) {
      set_size(h, off, block_size(h, off) + block_size(h, next) + HEADER);
      set_next(h, off, block_next(h, next));
      continue;  // test the same block again
    }
    off = next;
  }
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
  heaps[HEAP_LOW] = Heap{low_arena, low_start, low_end};
  heaps[HEAP_HIGH] = Heap{high_arena, 8, high_size};
  for (Heap& h : heaps) {
    if (h.arena == nullptr) continue;
    set_size(h, h.start, h.end - h.start - HEADER);
    set_next(h, h.start, 0);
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
  uint8_t* p = static_cast<uint8_t*>(address);
  uint8_t* header = p - HEADER;
  store32(header, load32(header) & ~IN_USE);
  // The heap is chosen by the arena that holds the block.
  Heap& h = heap_owns(heaps[HEAP_LOW], p) ? heaps[HEAP_LOW] : heaps[HEAP_HIGH];
  heap_merge_pass(h);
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
    while (why == nullptr) {
      if (off < h.start || off + HEADER > h.end) { why = "header outside the heap"; break; }
      uint32_t s = block_size(h, off);
      uint32_t data = s & ~IN_USE;
      bool is_free = (s & IN_USE) == 0;
      if (data % 8 != 0) { why = "block size not a multiple of 8"; break; }
      if (uint64_t(off) + HEADER + data > h.end) { why = "block runs past the heap end"; break; }
      if (is_free && prev_free) { why = "two neighbouring free blocks"; break; }
      uint32_t next = block_next(h, off);
      if (next == 0) {
        if (off + HEADER + data != h.end) why = "chain ends before the heap end";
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
