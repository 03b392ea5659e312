// Extender services: the two first-fit heaps, the shared error byte, the
// real-mode register block and hardware-interrupt routing.
//
// Heap invariants (checked by heap_check):
//  - each heap is one address-ordered chain of blocks covering it without gaps;
//  - a block is an 8-byte header {size, next} followed by `size` data bytes;
//    bit 0 of size marks the block in use; next is the arena offset of the next
//    header, 0 for the last block;
//  - after any mem_free no two neighbouring blocks are both free;
//  - above the chain lies the heap's map of blocks in use, one bit per 8 bytes
//    of the heap, set exactly at the headers of the blocks in use.
// Addresses handed out are header + 8. A request is rounded up to 8 bytes; a
// block is split only when at least 16 bytes would remain. mem_free releases
// only an address the map shows as a block in use: any other address, a block
// freed twice or a header that a merge left behind in other data, changes
// nothing.
#pragma once
#include <cstdint>

// The shared error byte. Codes: 0 none; 1 no memory in either heap; 2 low heap
// full; 3 extended heap full; 4 no spare descriptor; 10-15 files; 80-83, 100
// display; 90 sound card memory.
extern uint8_t last_error;

enum : uint8_t {
  ERR_NONE = 0,
  ERR_NO_MEMORY = 1,
  ERR_NO_LOW_MEMORY = 2,
  ERR_NO_HIGH_MEMORY = 3,
  ERR_NO_SELECTOR = 4,
};

enum HeapId : uint8_t { HEAP_LOW = 0, HEAP_HIGH = 1 };

// Bytes at the top of a heap's range of `range_bytes` that hold its map of
// blocks in use (a 64th, in whole 8-byte steps).
constexpr uint32_t heap_map_bytes(uint32_t range_bytes) { return ((range_bytes + 63) / 64 + 7) & ~7u; }

// Sets up both heaps as one free block each, below their maps. The low heap
// lies in [low_start, low_end) inside the low arena (the emulated first MiB,
// so its offsets are linear addresses); the extended heap in its arena from
// offset 8. REQUIRES: bounds multiples of 8, low_start >= 8, each range >= 32
// bytes.
void extender_heaps_init(uint8_t* low_arena, uint32_t low_start, uint32_t low_end,
                         uint8_t* high_arena, uint32_t high_size);

void* mem_alloc(uint32_t size);          // extended heap first, then low heap
void* mem_alloc_zeroed(uint32_t size);   // mem_alloc, whole rounded block zeroed
void* mem_alloc_low(uint32_t size);      // low heap only
void mem_free(void* address);            // null does nothing

// The release rule every module follows: take the address out of its
// variable, set the variable to none, then free the old address, so that a
// release after a partial initialisation, or a second one, frees nothing twice.
template <typename T>
void mem_release(T*& field) {
  T* old = field;
  field = nullptr;
  mem_free(old);
}

uint32_t mem_total_free_high();
uint32_t mem_total_free_low();
uint32_t mem_largest_free_high();
uint32_t mem_largest_free_low();

// Walks one heap and verifies its invariants. On failure *reason (if given)
// names the broken rule.
bool heap_check(HeapId heap, const char** reason);
// Bytes of data in use (block sizes, headers not counted).
uint32_t heap_used_bytes(HeapId heap);

// Real-mode register block shared with real_mode_interrupt (platform).
struct RealModeRegisters {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  uint16_t ds, es, fs, gs;
  uint16_t flags;
};
extern RealModeRegisters real_mode_regs;
constexpr uint16_t FLAG_CARRY = 0x0001;

// Runs real-mode interrupt n with real_mode_regs (implemented by the platform:
// here only the video BIOS answers).
void real_mode_interrupt(uint8_t n);

// Hardware interrupt lines 0-15 (implemented by the platform's interrupt
// controller model). A handler runs with interrupts disabled.
typedef void (*IrqHandler)();
void irq_hook(uint8_t line, IrqHandler handler);
void irq_unhook(uint8_t line);
uint8_t irq_is_masked(uint8_t line);              // 0x00 enabled, 0xFF masked
void irq_set_masked(uint8_t line, uint8_t value); // bit (line & 7) of value

// Leaves the program with exit code 0 (platform); does not return.
[[noreturn]] void extender_exit();
