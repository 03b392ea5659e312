// The card's environment: a real card's driver variable lives in the DOS
// environment block; the deterministic mode's emulated card takes its
// default place without one, as on the host.
#include "dos/platform/dos_platform.h"
#include "platform/platform.h"

const char* platform_environment_block() {
  if (dos_deterministic()) return nullptr;
  static const char EMPTY[2] = {0, 0};
  const uint8_t* psp = static_cast<const uint8_t*>(linear_ptr(extender_psp_linear()));
  const uint16_t segment = static_cast<uint16_t>(psp[0x2C] | psp[0x2D] << 8);
  if (segment == 0) return EMPTY;
  return static_cast<const char*>(linear_ptr(uint32_t(segment) * 16));
}
