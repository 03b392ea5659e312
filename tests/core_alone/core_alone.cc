// The core on a platform that does nothing: the whole core library is linked
// (every object, not only what this program calls), so a call from the core
// to anything but the platform interface fails the build. Run, it sets up the
// heaps in two arrays and checks them.
#include <cstdio>

#include "extender/extender.h"

namespace {
alignas(8) uint8_t low[0x20000];
alignas(8) uint8_t high[0x20000];
}  // namespace

int main() {
  extender_heaps_init(low, 0x10000, sizeof low, high, sizeof high);
  void* a = mem_alloc(1000);
  void* b = mem_alloc_low(1000);
  mem_free(a);
  const char* why = nullptr;
  const bool ok = a != nullptr && b != nullptr && heap_check(HEAP_LOW, &why) && heap_check(HEAP_HIGH, &why);
  std::printf("core alone: %s\n", ok ? "heaps work" : why != nullptr ? why : "no memory");
  return ok ? 0 : 1;
}
