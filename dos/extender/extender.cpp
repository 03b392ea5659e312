// The extender's services on the real machine: the protected-mode entry's set
// up, interrupt routing, the controller masks, spare descriptors, exceptions
// and the way out. The mode switches themselves are in pmode.asm and the
// start-up part.
//
// Invariants:
//  - irq_target[line] is the line's reflector or, while hooked, its thunk;
//    the line's real-mode vector is its saved vector or, while hooked, its
//    stub; both change together with interrupts off;
//  - extender_exit puts back the Ctrl-Break and Ctrl-C vectors, the 16 hardware vectors
//    and both controller masks as found at the protected-mode entry, however
//    it is reached (normal end, a crash, or a second exit from inside one).
#include "dos/extender/dos_extender.h"

#include "dos/extender/boot_info.h"

extern "C" {
// pmode.asm
extern const uint32_t irq_entries[16], reflectors[16], thunks[16], exception_entries[32];
extern const uint32_t back_from_call_address, back_from_reflect_address;
extern uint8_t default_iret[], nmi_reflector[];
[[noreturn]] void extender_leave();

// Read by the entries in pmode.asm.
IrqHandler irq_c_handler[16];
uint32_t irq_target[16];

void extender_start(BootInfo* boot_info);
[[noreturn]] void extender_exception(const uint32_t* frame);
}

namespace {

BootInfo* boot;
uint32_t base;
uint32_t saved_vectors[16];
uint32_t saved_ctrl_break, saved_ctrl_c;
uint8_t saved_mask_first, saved_mask_second;
uint8_t spare_in_use[8];
bool exiting;
void (*exit_hook)() = nullptr;

// Ctrl-Break (BIOS) and Ctrl-C (DOS) do nothing while the program runs: DOS
// ending the program from inside a real-mode call would leave the machine in
// our hands.
constexpr uint8_t CTRL_BREAK_VECTOR = 0x1B, CTRL_C_VECTOR = 0x23;
constexpr uint16_t SPARE_FIRST = 0x30, SPARE_LAST = 0x68;

uint8_t in8(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void out8(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

uint32_t flags_save_cli() {
  uint32_t f;
  asm volatile("pushfl; popl %0; cli" : "=r"(f) : : "memory");
  return f;
}
void flags_restore(uint32_t f) { asm volatile("pushl %0; popfl" : : "r"(f) : "memory", "cc"); }

volatile uint32_t* real_vector(uint8_t v) { return static_cast<volatile uint32_t*>(linear_ptr(v * 4u)); }

uint8_t line_vector(uint8_t line) { return line < 8 ? static_cast<uint8_t>(8 + line) : static_cast<uint8_t>(0x70 + line - 8); }

void set_gate(uint8_t vector, uint32_t address, uint8_t type) {
  volatile uint8_t* g = static_cast<volatile uint8_t*>(linear_ptr(boot->idt_linear + vector * 8u));
  g[0] = static_cast<uint8_t>(address);
  g[1] = static_cast<uint8_t>(address >> 8);
  g[2] = 0x08;
  g[3] = 0;
  g[4] = 0;
  g[5] = type;
  g[6] = static_cast<uint8_t>(address >> 16);
  g[7] = static_cast<uint8_t>(address >> 24);
}

constexpr uint8_t INTERRUPT_GATE = 0x8E, TRAP_GATE = 0x8F;

void append(char*& out, const char* end, const char* text) {
  while (*text != 0 && out < end) *out++ = *text++;
}
void append_hex(char*& out, const char* end, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0 && out < end; --i) *out++ = "0123456789ABCDEF"[(value >> (4 * i)) & 15];
}

const char* exception_name(uint32_t vector) {
  static const char* const names[] = {
      "divide error", "debug", "non-maskable interrupt", "breakpoint", "overflow", "bound range",
      "invalid opcode", "no coprocessor", "double fault", "coprocessor segment overrun", "invalid TSS",
      "segment not present", "stack fault", "general protection", "page fault", "reserved",
      "x87 error", "alignment check", "machine check", "SIMD error"};
  return vector < sizeof(names) / sizeof(names[0]) ? names[vector] : "reserved";
}

}  // namespace

void extender_start(BootInfo* b) {
  boot = b;
  base = b->linear_base;
  b->back_call = FarPointer32{back_from_call_address, 0x08, 0};
  b->back_reflect = FarPointer32{back_from_reflect_address, 0x08, 0};
  for (int line = 0; line < 16; ++line) b->irq_thunk[line] = thunks[line];
  uint32_t regs = linear_of(&real_mode_regs);
  b->regs = ((regs >> 4) << 16) | (regs & 15);

  for (uint32_t v = 0; v < 0x78; ++v) set_gate(static_cast<uint8_t>(v), reinterpret_cast<uintptr_t>(default_iret), TRAP_GATE);
  for (uint8_t v = 0; v < 32; ++v) set_gate(v, exception_entries[v], INTERRUPT_GATE);
  set_gate(2, reinterpret_cast<uintptr_t>(nmi_reflector), INTERRUPT_GATE);
  for (uint8_t line = 0; line < 16; ++line) {
    irq_c_handler[line] = nullptr;
    irq_target[line] = reflectors[line];
    set_gate(line_vector(line), irq_entries[line], INTERRUPT_GATE);
  }

  saved_ctrl_break = *real_vector(CTRL_BREAK_VECTOR);
  saved_ctrl_c = *real_vector(CTRL_C_VECTOR);
  *real_vector(CTRL_BREAK_VECTOR) = (uint32_t(b->startup_seg) << 16) | b->rm_iret;
  *real_vector(CTRL_C_VECTOR) = (uint32_t(b->startup_seg) << 16) | b->rm_iret;
  saved_mask_first = in8(0x21);
  saved_mask_second = in8(0xA1);
  for (uint8_t line = 0; line < 16; ++line) saved_vectors[line] = *real_vector(line_vector(line));

  uint32_t low_start = (b->low_start + 7) & ~7u, low_end = b->low_end & ~7u;
  uint32_t high_start = (b->high_start + 7) & ~7u, high_end = b->high_end & ~7u;
  // The low arena is all of the first MiB, so its offsets are linear addresses.
  extender_heaps_init(static_cast<uint8_t*>(linear_ptr(0)), low_start, low_end,
                      static_cast<uint8_t*>(linear_ptr(high_start)), high_end - high_start);
  last_error = ERR_NONE;
}

uint32_t extender_linear_base() { return base; }
uint32_t extender_psp_linear() { return boot->psp_linear; }
bool extender_has_xms() { return (boot->flags & BOOT_FLAG_XMS) != 0; }
const char* extender_a20_way() {
  switch ((boot->flags >> 1) & 7) {
    case A20_BY_XMS: return "XMS driver";
    case A20_WAS_ON: return "already on";
    case A20_PORT_92: return "port 0x92";
    case A20_KEYBOARD: return "keyboard controller";
    default: return "after waiting";
  }
}

void irq_hook(uint8_t line, IrqHandler handler) {
  if (line > 15 || handler == nullptr) return;
  uint32_t f = flags_save_cli();
  irq_c_handler[line] = handler;
  irq_target[line] = thunks[line];
  *real_vector(line_vector(line)) = (uint32_t(boot->startup_seg) << 16) | boot->stub_offsets[line];
  flags_restore(f);
}

void irq_unhook(uint8_t line) {
  if (line > 15) return;
  uint32_t f = flags_save_cli();
  irq_target[line] = reflectors[line];
  *real_vector(line_vector(line)) = saved_vectors[line];
  irq_c_handler[line] = nullptr;
  flags_restore(f);
}

uint8_t irq_is_masked(uint8_t line) {
  if (line > 15) return 0xFF;
  uint8_t mask = in8(line < 8 ? 0x21 : 0xA1);
  return (mask >> (line & 7)) & 1 ? 0xFF : 0x00;
}

void irq_set_masked(uint8_t line, uint8_t value) {
  if (line > 15) return;
  uint16_t port = line < 8 ? 0x21 : 0xA1;
  uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
  uint32_t f = flags_save_cli();
  uint8_t mask = in8(port);
  mask = static_cast<uint8_t>((mask & ~bit) | (value & bit));
  out8(port, mask);
  flags_restore(f);
}

uint16_t selector_alloc() {
  for (uint16_t s = SPARE_LAST; s >= SPARE_FIRST; s = static_cast<uint16_t>(s - 8)) {
    uint8_t& used = spare_in_use[(s - SPARE_FIRST) / 8];
    if (!used) {
      used = 1;
      return s;
    }
  }
  last_error = ERR_NO_SELECTOR;
  return 0;
}

void selector_free(uint16_t selector) {
  if (selector < SPARE_FIRST || selector > SPARE_LAST || (selector & 7) != 0) return;
  spare_in_use[(selector - SPARE_FIRST) / 8] = 0;
}

void selector_set_base(uint16_t selector, uint32_t linear) {
  if (selector < SPARE_FIRST || selector > SPARE_LAST || (selector & 7) != 0) return;
  volatile uint8_t* d = static_cast<volatile uint8_t*>(linear_ptr(boot->gdt_linear + selector));
  d[2] = static_cast<uint8_t>(linear);
  d[3] = static_cast<uint8_t>(linear >> 8);
  d[4] = static_cast<uint8_t>(linear >> 16);
  d[5] = 0x92;
  d[7] = static_cast<uint8_t>(linear >> 24);
}

void extender_set_exit_hook(void (*hook)()) { exit_hook = hook; }

void extender_exit() {
  // Taken out first: an exit from inside the hook does not run it again.
  if (void (*hook)() = exit_hook) {
    exit_hook = nullptr;
    if (!exiting) hook();
  }
  flags_save_cli();
  if (!exiting) {
    exiting = true;
    *real_vector(CTRL_BREAK_VECTOR) = saved_ctrl_break;
    *real_vector(CTRL_C_VECTOR) = saved_ctrl_c;
    for (uint8_t line = 0; line < 16; ++line) *real_vector(line_vector(line)) = saved_vectors[line];
    out8(0x21, saved_mask_first);
    out8(0xA1, saved_mask_second);
  }
  extender_leave();
}

// A processor exception: a message with the vector and the faulting address,
// then the way out, which restores the machine and prints it in text mode.
void extender_exception(const uint32_t* frame) {
  uint32_t vector = frame[0], error = frame[1], eip = frame[2], cs = frame[3] & 0xFFFF;
  char* out = boot->message;
  const char* end = boot->message + sizeof(boot->message) - 3;
  append(out, end, "Processor exception ");
  append_hex(out, end, vector, 2);
  append(out, end, " (");
  append(out, end, exception_name(vector));
  append(out, end, ") at ");
  append_hex(out, end, cs, 4);
  append(out, end, ":");
  append_hex(out, end, eip, 8);
  append(out, end, ", error code ");
  append_hex(out, end, error, 4);
  *out++ = '\r';
  *out++ = '\n';
  *out = '$';
  boot->message_pending = 1;
  boot->exit_code = 1;
  extender_exit();
}
