// A stand-in platform that does nothing: every function of
// platform/platform.h and every extender service the platform supplies,
// defined once. With it the core links without any of host/; the symbol
// check takes this file's definitions as the whole platform interface.
#include <cstdlib>

#include "extender/extender.h"
#include "platform/platform.h"

void platform_console_write(const char*, size_t) {}
int32_t platform_file_open(const char*, uint8_t) { return -1; }
int32_t platform_file_create(const char*, bool) { return -1; }
bool platform_file_close(uint16_t) { return false; }
bool platform_file_read(uint16_t, void*, uint32_t) { return false; }
bool platform_file_write(uint16_t, const void*, uint32_t) { return false; }
bool platform_file_seek(uint16_t, uint8_t, int32_t, uint32_t*) { return false; }
const char* platform_getenv(const char*) { return nullptr; }
const char* platform_environment_block() { return nullptr; }
bool platform_cpu_has_mmx() { return false; }
uint8_t* platform_linear_ptr(uint32_t) { return nullptr; }
uint32_t platform_linear_address(const void*) { return 0xFFFFFFFFu; }
void platform_vbe_pm_call(const void*, uint16_t, uint16_t, uint16_t) {}
void timer_set_count(uint16_t) {}
void timer_restore_default() {}
uint16_t timer_read_count() { return 0; }
void timer_idle(uint32_t, uint32_t) {}
void timer_install_handler(void (*)()) {}
void timer_remove_handler() {}
uint16_t measure_refresh_period() { return 0; }
uint8_t port_in8(uint16_t) { return 0xFF; }
void port_out8(uint16_t, uint8_t) {}
uint16_t port_in16(uint16_t) { return 0xFFFF; }
void port_out16(uint16_t, uint16_t) {}
uint32_t interrupts_disable() { return 0; }
void interrupts_restore(uint32_t) {}
void interrupts_enable() {}

void real_mode_interrupt(uint8_t) {}
void irq_hook(uint8_t, IrqHandler) {}
void irq_unhook(uint8_t) {}
uint8_t irq_is_masked(uint8_t) { return 0xFF; }
void irq_set_masked(uint8_t, uint8_t) {}
void extender_exit() { std::abort(); }
