// EXTTEST: the extender's services checked on the machine itself (DOSBox in
// the tests). Every line goes to DOS through real_mode_interrupt, so the
// output itself proves the real-mode call. Arguments choose a case:
//   (none)  all checks, then a normal exit; the last line says how many failed
//   div0    a divide error in protected mode
//   gp      a general protection fault (vector 13, shared with line 5)
//   leave   hooks lines 0 and 1, changes both masks and exits without undoing
//           anything: extender_exit must put it all back
// Every wait for an interrupt is bounded by a count of loops, never by time.
#include <charconv>
#include <cstdint>

#include "dos/extender/dos_extender.h"

namespace {

char* low_text;  // a buffer DOS can reach
int failures;

void say(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0 && n < 250) {
    low_text[n] = text[n];
    ++n;
  }
  low_text[n++] = '\r';
  low_text[n++] = '\n';
  low_text[n] = '$';
  real_mode_regs.eax = 0x0900;
  real_mode_regs.edx = real_offset(low_text);
  real_mode_regs.ds = real_segment(low_text);
  real_mode_interrupt(0x21);
}

// A line built from pieces: text, numbers.
struct Line {
  char text[200];
  uint32_t n = 0;
  Line& operator<<(const char* s) {
    while (*s != 0 && n < sizeof(text) - 1) text[n++] = *s++;
    text[n] = 0;
    return *this;
  }
  Line& operator<<(uint32_t v) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (const char* d = digits; d < end && n < sizeof(text) - 1; ++d) text[n++] = *d;
    text[n] = 0;
    return *this;
  }
  Line& hex(uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0 && n < sizeof(text) - 1; --i) text[n++] = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
    text[n] = 0;
    return *this;
  }
};

void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  say((Line() << "FAIL: " << what).text);
}

volatile uint32_t& bios_ticks() { return *static_cast<volatile uint32_t*>(linear_ptr(0x46C)); }
volatile uint32_t& real_vector(uint8_t v) { return *static_cast<volatile uint32_t*>(linear_ptr(v * 4u)); }

uint8_t in8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void out8(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

volatile uint32_t timer_ticks, ticks_in_calls;
volatile bool in_call;
volatile uint16_t handler_fpu_control;  // as the timer handler found it
volatile bool handler_fpu_differs;

uint16_t fpu_control() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void set_fpu_control(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// Counts ticks; also a careless user of the FPU: it changes the control word
// (rounding toward zero, single precision) and leaves it so.
void timer_handler() {
  timer_ticks = timer_ticks + 1;
  if (in_call) ticks_in_calls = ticks_in_calls + 1;
  uint16_t cw = fpu_control();
  if (cw != handler_fpu_control) handler_fpu_differs = true;
  set_fpu_control(0x0C7F);
  out8(0x20, 0x20);
}
// The real-time clock's periodic interrupt (line 8) stands for the sound
// card's: its handler acknowledges the controllers, enables interrupts and
// waits for a timer tick (line 0, hooked too) to arrive inside it. The clock
// raises no new interrupt until register C is read, at the handler's end.
volatile uint32_t rtc_count, rtc_in_calls, ticks_inside_rtc;
void rtc_handler() {
  rtc_count = rtc_count + 1;
  if (in_call) rtc_in_calls = rtc_in_calls + 1;
  out8(0xA0, 0x20);
  out8(0x20, 0x20);
  asm volatile("sti" ::: "memory");
  uint32_t start = timer_ticks;
  for (uint32_t loops = 0; timer_ticks == start && loops < 200000000u; ++loops) asm volatile("" ::: "memory");
  asm volatile("cli" ::: "memory");
  if (timer_ticks != start) ticks_inside_rtc = ticks_inside_rtc + 1;
  out8(0x70, 0x0C);
  (void)in8(0x71);
}

uint8_t cmos_read(uint8_t reg) {
  out8(0x70, reg);
  return in8(0x71);
}
void cmos_write(uint8_t reg, uint8_t v) {
  out8(0x70, reg);
  out8(0x71, v);
}

void keyboard_handler() {
  (void)in8(0x60);
  out8(0x20, 0x20);
}

// The command tail of the PSP, lower-cased, leading blanks skipped.
void argument(char* out, uint32_t size) {
  const volatile uint8_t* tail = static_cast<const volatile uint8_t*>(linear_ptr(extender_psp_linear() + 0x80));
  uint32_t len = tail[0], i = 1, n = 0;
  while (i <= len && tail[i] == ' ') ++i;
  for (; i <= len && tail[i] != ' ' && tail[i] != '\r' && n + 1 < size; ++i) {
    char c = static_cast<char>(tail[i]);
    out[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  out[n] = 0;
}
bool same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

void check_memory() {
  uint32_t high = mem_total_free_high(), low = mem_total_free_low();
  say((Line() << "extended memory: " << (extender_has_xms() ? "XMS" : "BIOS") << ", " << high / 1024
              << " KiB; low heap " << low / 1024 << " KiB; A20 by " << extender_a20_way()).text);
  uint8_t* lo = static_cast<uint8_t*>(mem_alloc_low(4096));
  check(lo != nullptr && linear_of(lo) + 4096 <= 0x100000, "mem_alloc_low gives low memory");
  uint8_t* hi = static_cast<uint8_t*>(mem_alloc(65536));
  check(hi != nullptr && linear_of(hi) >= 0x100000, "mem_alloc gives extended memory");
  if (hi != nullptr) {
    // With A20 off the write would land 1 MiB lower.
    volatile uint8_t* alias = static_cast<volatile uint8_t*>(linear_ptr(linear_of(hi) & 0xFFFFF));
    uint8_t before = *alias;
    for (uint32_t i = 0; i < 65536; ++i) hi[i] = static_cast<uint8_t>(i * 7 + 1);
    bool kept = true;
    for (uint32_t i = 0; i < 65536; ++i) kept = kept && hi[i] == static_cast<uint8_t>(i * 7 + 1);
    check(kept && *alias == before, "extended memory holds its bytes (A20 on)");
  }
  mem_free(hi);
  mem_free(lo);
  check(mem_total_free_high() == high && mem_total_free_low() == low, "freed blocks go back to their heaps");
}

void check_real_mode_call() {
  // Opening a file that is not there: DOS sets the carry and AX = 2.
  static const char name[] = "NOSUCH.$$$";
  for (uint32_t i = 0; i < sizeof(name); ++i) low_text[i] = name[i];
  real_mode_regs.eax = 0x3D00;
  real_mode_regs.edx = real_offset(low_text);
  real_mode_regs.ds = real_segment(low_text);
  uint8_t carry;
  asm volatile("pushl $0x21; call real_mode_interrupt; setc %0; addl $4, %%esp"
               : "=q"(carry) : : "memory", "cc");
  check(carry == 1 && (real_mode_regs.flags & FLAG_CARRY) != 0, "carry of a failed DOS call reaches the caller");
  check((real_mode_regs.eax & 0xFFFF) == 2, "DOS error code comes back in AX");
  real_mode_regs.eax = 0x3000;  // DOS version: no carry
  asm volatile("pushl $0x21; call real_mode_interrupt; setc %0; addl $4, %%esp"
               : "=q"(carry) : : "memory", "cc");
  check(carry == 0, "carry clear after a successful call");
  say((Line() << "real-mode call: DOS " << (real_mode_regs.eax & 0xFF) << "." << ((real_mode_regs.eax >> 8) & 0xFF)).text);
}

void check_reflection() {
  // The BIOS tick is the unhooked timer line reflected to real mode.
  uint32_t start = bios_ticks();
  uint32_t loops = 0;
  while (bios_ticks() - start < 3 && ++loops < 2000000000u) asm volatile("" ::: "memory");
  check(bios_ticks() - start >= 3, "BIOS timer ticks while the program runs (reflection)");
  say("reflection: the BIOS timer tick runs in protected mode");
}

void check_hook() {
  // The program's own control word: double precision, round to nearest.
  const uint16_t program_cw = 0x027F;
  uint16_t old_cw = fpu_control();
  set_fpu_control(program_cw);
  handler_fpu_control = program_cw;
  handler_fpu_differs = false;
  uint32_t bios_vector = real_vector(8);
  uint8_t was_masked = irq_is_masked(0);
  timer_ticks = 0;
  ticks_in_calls = 0;
  irq_hook(0, timer_handler);
  irq_set_masked(0, 0x00);
  check(real_vector(8) != bios_vector, "hooked line's real-mode vector is its stub");
  uint32_t bios_before = bios_ticks();
  for (uint32_t loops = 0; (timer_ticks < 18 || ticks_in_calls < 2) && loops < 20000000u; ++loops) {
    real_mode_regs.eax = 0x0B00;  // console input status: a short DOS call
    in_call = true;
    real_mode_interrupt(0x21);
    in_call = false;
  }
  // And with no real-mode call running: the line's gate in protected mode.
  uint32_t before_pm = timer_ticks;
  for (uint32_t loops = 0; timer_ticks - before_pm < 5 && loops < 2000000000u; ++loops) asm volatile("" ::: "memory");
  check(timer_ticks - before_pm >= 5, "hooked line reaches its handler in protected mode");
  uint32_t counted = timer_ticks, in_calls = ticks_in_calls;
  irq_unhook(0);
  irq_set_masked(0, was_masked);
  check(counted >= 18, "hooked timer line counts ticks");
  check(in_calls >= 1, "hooked line reaches its handler during real-mode calls");
  check(bios_ticks() == bios_before, "hooked line does not reach the BIOS");
  check(real_vector(8) == bios_vector, "unhook puts the real-mode vector back");
  check(!handler_fpu_differs, "a hooked handler runs with the program's FPU control word");
  check(fpu_control() == program_cw, "a hooked handler leaves the program's FPU control word alone");
  set_fpu_control(old_cw);
  uint32_t start = bios_ticks();
  for (uint32_t loops = 0; bios_ticks() == start && loops < 2000000000u; ++loops) asm volatile("" ::: "memory");
  check(bios_ticks() != start, "BIOS tick runs again after unhook");
  say((Line() << "timer line hooked: " << counted << " ticks counted, " << in_calls
              << " during real-mode calls; unhooked").text);
}

// Interrupts inside an interrupt: a hooked handler that enables interrupts
// is entered by another hooked line, whether the first came in protected
// mode or through its real-mode stub during a real-mode call.
void check_nesting() {
  uint8_t old_a = cmos_read(0x0A), old_b = cmos_read(0x0B);
  uint8_t mask0 = irq_is_masked(0), mask2 = irq_is_masked(2), mask8 = irq_is_masked(8);
  timer_ticks = 0;
  rtc_count = 0;
  rtc_in_calls = 0;
  ticks_inside_rtc = 0;
  irq_hook(0, timer_handler);
  irq_hook(8, rtc_handler);
  cmos_write(0x0A, static_cast<uint8_t>((old_a & 0xF0) | 0x0E));  // 4 Hz
  cmos_write(0x0B, static_cast<uint8_t>(old_b | 0x40));            // periodic interrupt on
  (void)cmos_read(0x0C);
  irq_set_masked(0, 0x00);
  irq_set_masked(2, 0x00);
  irq_set_masked(8, 0x00);
  for (uint32_t loops = 0; (rtc_count < 6 || rtc_in_calls < 1) && loops < 20000000u; ++loops) {
    real_mode_regs.eax = 0x0B00;
    in_call = true;
    real_mode_interrupt(0x21);
    in_call = false;
  }
  cmos_write(0x0B, old_b);
  cmos_write(0x0A, old_a);
  (void)cmos_read(0x0C);
  irq_set_masked(8, mask8);
  irq_set_masked(2, mask2);
  irq_set_masked(0, mask0);
  irq_unhook(8);
  irq_unhook(0);
  uint32_t count = rtc_count, inside = ticks_inside_rtc, in_calls = rtc_in_calls;
  check(count >= 6, "clock line hooked and counted");
  check(inside == count, "timer ticks reach their handler inside another handler");
  check(in_calls >= 1, "a nested interrupt inside a handler entered through its real-mode stub");
  say((Line() << "nesting: " << count << " clock interrupts (" << in_calls << " during real-mode calls), each with a timer tick inside").text);
}

void check_masks() {
  static const uint8_t lines[] = {7, 12};
  for (uint8_t line : lines) {
    uint8_t was = irq_is_masked(line);
    irq_set_masked(line, 0xFF);
    check(irq_is_masked(line) == 0xFF, "irq_set_masked 0xFF masks the line");
    irq_set_masked(line, 0x00);
    check(irq_is_masked(line) == 0x00, "irq_set_masked 0x00 enables the line");
    irq_set_masked(line, was);
    check(irq_is_masked(line) == was, "line mask back as it was");
  }
  Line l;
  l << "controller masks: set and cleared on lines 7 and 12; now ";
  l.hex(in8(0x21), 2) << " ";
  l.hex(in8(0xA1), 2);
  say(l.text);
}

void check_selectors() {
  uint16_t taken[8];
  for (int i = 0; i < 8; ++i) taken[i] = selector_alloc();
  check(taken[0] == 0x68 && taken[7] == 0x30, "spare selectors from 0x68 down to 0x30");
  check(selector_alloc() == 0 && last_error == ERR_NO_SELECTOR, "ninth spare selector fails with error 4");
  selector_free(0x50);
  check(selector_alloc() == 0x50, "a freed selector is taken again");
  // A descriptor based at a marker in low memory reads it at offset 0.
  low_text[0] = 0x5A;
  selector_set_base(0x50, linear_of(low_text));
  uint8_t seen;
  asm volatile("movw %1, %%fs; movb %%fs:0, %0; movw $0x10, %%ax; movw %%ax, %%fs"
               : "=q"(seen) : "r"(uint16_t(0x50)) : "eax", "memory");
  check(seen == 0x5A, "selector_set_base points a spare descriptor at linear memory");
  for (uint16_t s : taken) selector_free(s);
  say("spare selectors: allocated, based and freed");
}

[[noreturn]] void leave_hooked() {
  irq_hook(0, timer_handler);
  irq_hook(1, keyboard_handler);
  irq_set_masked(3, static_cast<uint8_t>(~irq_is_masked(3)));
  irq_set_masked(12, static_cast<uint8_t>(~irq_is_masked(12)));
  say("leaving with lines 0 and 1 hooked and both masks changed");
  extender_exit();
}

}  // namespace

void dos_main() {
  low_text = static_cast<char*>(mem_alloc_low(256));
  if (low_text == nullptr) extender_exit();
  say("EXTTEST: the 32-bit program runs");
  char arg[16];
  argument(arg, sizeof(arg));
  if (same(arg, "div0")) {
    say("dividing by zero");
    asm volatile("xorl %%ecx, %%ecx; movl $1, %%eax; xorl %%edx, %%edx; divl %%ecx" : : : "eax", "ecx", "edx");
    say("FAIL: no exception");
    return;
  }
  if (same(arg, "gp")) {
    say("loading a selector beyond the descriptor table");
    asm volatile("movw $0x78, %%ax; movw %%ax, %%fs" : : : "eax");
    say("FAIL: no exception");
    return;
  }
  if (same(arg, "leave")) leave_hooked();
  check_real_mode_call();
  check_memory();
  check_reflection();
  check_hook();
  check_nesting();
  check_masks();
  check_selectors();
  say(failures == 0 ? "EXTTEST: all checks passed" : (Line() << "EXTTEST: " << uint32_t(failures) << " checks failed").text);
}
