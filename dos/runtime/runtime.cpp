// The run-time pieces no library provides to the DOS program: C allocation
// and the C++ operators over the extender's heaps, and what the standard
// library's inline code and newlib call into.
//
// Invariants:
//  - every allocation, C or C++, comes from the extender's heaps;
//  - static destructors never run (the program leaves through
//    extender_exit, which gives all memory back to DOS and XMS at once);
//  - the core itself needs none of this: it has no static constructors and
//    never calls operator new; the deterministic mode's card model does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "dos/extender/dos_extender.h"
#include "extender/extender.h"
#include "platform/platform.h"

namespace {
[[noreturn]] void fail(const char* text) {
  platform_console_write(text, std::strlen(text));
  extender_exit();
}
}  // namespace

// --- C allocation over the extender's heaps ----------------------------------

extern "C" void* malloc(size_t size) { return mem_alloc(static_cast<uint32_t>(size)); }
extern "C" void* calloc(size_t count, size_t size) {
  const uint64_t bytes = uint64_t(count) * size;
  return bytes > 0xFFFFFFF0u ? nullptr : mem_alloc_zeroed(static_cast<uint32_t>(bytes));
}
extern "C" void free(void* p) { mem_free(p); }

// --- the C++ run time ----------------------------------------------------------

// Without exceptions a failed allocation has nowhere to go but out.
void* operator new(size_t size) {
  void* p = mem_alloc(static_cast<uint32_t>(size));
  if (p == nullptr) fail("Out of memory.\r\n");
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return mem_alloc(static_cast<uint32_t>(size)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return mem_alloc(static_cast<uint32_t>(size)); }
void operator delete(void* p) noexcept { mem_free(p); }
void operator delete[](void* p) noexcept { mem_free(p); }
void operator delete(void* p, size_t) noexcept { mem_free(p); }
void operator delete[](void* p, size_t) noexcept { mem_free(p); }

// Static destructors are registered here (-fno-use-cxa-atexit) and never
// run (see the top of this file).
extern "C" int atexit(void (*)()) noexcept { return 0; }

// newlib's errno, which a few maths functions set (nothing reads it: the
// program is compiled with -fno-math-errno).
extern "C" int* __errno() {
  static int error_number = 0;
  return &error_number;
}

// The program has one thread: the card model's locks have nothing to hold
// off (its interrupt runs inside the present, not asynchronously).
extern "C" int pthread_mutex_lock(void*) { return 0; }
extern "C" int pthread_mutex_unlock(void*) { return 0; }

// What the standard library's inline code calls where it would throw.
namespace std {
[[noreturn]] void __throw_bad_alloc() { fail("Out of memory.\r\n"); }
[[noreturn]] void __throw_bad_array_new_length() { fail("Out of memory.\r\n"); }
[[noreturn]] void __throw_length_error(const char*) { fail("Length error.\r\n"); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { fail("Index out of range.\r\n"); }
[[noreturn]] void __throw_logic_error(const char*) { fail("Logic error.\r\n"); }
[[noreturn]] void __throw_bad_function_call() { fail("Empty function called.\r\n"); }
[[noreturn]] void __throw_system_error(int) { fail("System error.\r\n"); }
}  // namespace std
