// The processor's features, asked once: CPUID where the processor has it
// (the ID flag, bit 21 of EFLAGS, can be toggled; early 486s cannot), else
// none. MMX is bit 23 of EDX from function 1.
#include "platform/platform.h"

namespace {

bool has_cpuid() {
  uint32_t before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000) != 0;
}

bool detect_mmx() {
  if (!has_cpuid()) return false;
  uint32_t eax = 0, ebx, ecx, edx;
  __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
  if (eax < 1) return false;
  eax = 1;
  __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
  return (edx & (1u << 23)) != 0;
}

}  // namespace

bool platform_cpu_has_mmx() {
  static int known = -1;
  if (known < 0) known = detect_mmx() ? 1 : 0;
  return known == 1;
}
