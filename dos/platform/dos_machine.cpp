// The real machine behind platform/platform.h: linear memory through the
// flat data segment, the VBE protected-mode entry, processor ports, the
// interrupt flag, and the 8254's channel 0. In the deterministic mode the
// emulated devices answer their ports first and the timer calls go to the
// virtual clock.
#include "dos/platform/dos_platform.h"
#include "dos/platform/deterministic.h"
#include "extender/extender.h"
#include "platform/platform.h"

// --- linear memory -----------------------------------------------------------

uint8_t* platform_linear_ptr(uint32_t linear) { return static_cast<uint8_t*>(linear_ptr(linear)); }
uint32_t platform_linear_address(const void* p) { return linear_of(p); }

// VBE 2.0's protected-mode Set Display Start (function 7 of the table the
// display system copied): AX = 0x4F07, BL, CX, DX, a near call. It may change
// any general register but EBP and ESP.
void platform_vbe_pm_call(const void* entry, uint16_t bx, uint16_t cx, uint16_t dx) {
  if (entry == nullptr) return;
  uint32_t eax = 0x4F07, ebx = bx, ecx = cx, edx = dx;
  // The entry in a register: a stack operand would move with any push.
  const void* target = entry;
  __asm__ volatile("call *%4"
                   : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx), "+S"(target)
                   :
                   : "edi", "memory", "cc");
  // The start is in units of four bytes, as the display system passes it.
  if (dos_deterministic())
    dos_deterministic_present((uint32_t(dx) << 16 | cx) * 4);
  else if (dos_realtime_present_hook != nullptr)
    dos_realtime_present_hook();
}

// --- ports ---------------------------------------------------------------------

void (*dos_realtime_present_hook)() = nullptr;
volatile bool dos_realtime_leave = false;

namespace {
constexpr uint16_t KEYBOARD_DATA = 0x60;
constexpr uint8_t SCAN_ESCAPE = 0x01;  // Escape's press code
}  // namespace

uint8_t port_in8(uint16_t port) {
  uint32_t v;
  if (dos_deterministic() && dos_device_in(port, &v, false)) return static_cast<uint8_t>(v);
  if (port == KEYBOARD_DATA && dos_realtime_leave) return SCAN_ESCAPE;
  return dos_in8(port);
}

void port_out8(uint16_t port, uint8_t value) {
  if (dos_deterministic() && dos_device_out(port, value, false)) return;
  dos_out8(port, value);
}

uint16_t port_in16(uint16_t port) {
  uint32_t v;
  if (dos_deterministic() && dos_device_in(port, &v, true)) return static_cast<uint16_t>(v);
  return dos_in16(port);
}

void port_out16(uint16_t port, uint16_t value) {
  if (dos_deterministic() && dos_device_out(port, value, true)) return;
  dos_out16(port, value);
}

// --- the interrupt flag --------------------------------------------------------

uint32_t interrupts_disable() {
  uint32_t flags;
  __asm__ volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}

void interrupts_restore(uint32_t state) {
  if (state & 0x200) __asm__ volatile("sti" : : : "memory");
}

void interrupts_enable() { __asm__ volatile("sti" : : : "memory"); }

// --- 8254 channel 0 ------------------------------------------------------------

namespace {

constexpr uint16_t PIT_CONTROL = 0x43, PIT_CHANNEL0 = 0x40;
constexpr uint16_t VGA_INPUT_STATUS = 0x3DA;
constexpr uint8_t VGA_RETRACE = 0x08;

void hardware_set_count(uint16_t count) {
  uint32_t flags = interrupts_disable();
  dos_out8(PIT_CONTROL, 0x34);  // channel 0, low then high byte, rate generator, binary
  dos_out8(PIT_CHANNEL0, static_cast<uint8_t>(count & 0xFF));
  dos_out8(PIT_CHANNEL0, static_cast<uint8_t>(count >> 8));
  interrupts_restore(flags);
}

uint16_t hardware_read_count() {
  uint32_t flags = interrupts_disable();
  dos_out8(PIT_CONTROL, 0x04);  // latch channel 0
  uint8_t low = dos_in8(PIT_CHANNEL0);
  uint8_t high = dos_in8(PIT_CHANNEL0);
  interrupts_restore(flags);
  return static_cast<uint16_t>(low | high << 8);
}

void wait_retrace_start() {
  while (dos_in8(VGA_INPUT_STATUS) & VGA_RETRACE) {
  }
  while (!(dos_in8(VGA_INPUT_STATUS) & VGA_RETRACE)) {
  }
}

uint8_t timer_line_was_masked = 0;

}  // namespace

void timer_set_count(uint16_t count) {
  if (dos_deterministic()) return det_timer_set_count(count);
  hardware_set_count(count);
}

void timer_restore_default() { timer_set_count(0); }

uint16_t timer_read_count() {
  if (dos_deterministic()) return det_timer_read_count();
  return hardware_read_count();
}

void timer_idle(uint32_t clocks, uint32_t surely) {
  // The real machine goes on polling the counter.
  if (dos_deterministic()) det_timer_idle(clocks, surely);
}

void timer_install_handler(void (*handler)()) {
  if (dos_deterministic()) return det_timer_install_handler(handler);
  irq_hook(0, handler);
  timer_line_was_masked = irq_is_masked(0);
  irq_set_masked(0, 0x00);
}

void timer_remove_handler() {
  if (dos_deterministic()) {
    // The frame clock stops as the display is released, after the music:
    // the run's last sound and its hashes go out now.
    det_timer_install_handler(nullptr);
    return dos_deterministic_finish();
  }
  irq_set_masked(0, timer_line_was_masked);
  irq_unhook(0);
}

uint16_t measure_refresh_period() {
  if (dos_deterministic()) return det_refresh_period();
  wait_retrace_start();
  hardware_set_count(0xFFFF);
  wait_retrace_start();
  uint16_t period = static_cast<uint16_t>(0xFFFF - hardware_read_count());
  wait_retrace_start();
  return period;
}
