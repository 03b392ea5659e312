// Console, files and the environment through DOS (interrupt 0x21) by
// real_mode_interrupt. Every name and every byte goes through the transfer
// buffer in low memory; a call that DOS refuses (carry set) is a failure.
// The console is handle 1 written with function 0x40, so that any byte
// (a '$' too) gets through and redirection to a file works.
#include <cstring>

#include "dos/platform/dos_platform.h"
#include "extender/extender.h"
#include "platform/platform.h"

namespace {

uint8_t* transfer = nullptr;

constexpr uint16_t STDOUT_HANDLE = 1;

void clear_registers() { std::memset(&real_mode_regs, 0, sizeof real_mode_regs); }

// DS:DX at the transfer buffer (plus `offset`).
void point_at_transfer(uint32_t offset = 0) {
  real_mode_regs.ds = real_segment(transfer);
  real_mode_regs.edx = real_offset(transfer) + offset;
}

bool call_dos() {
  real_mode_interrupt(0x21);
  return (real_mode_regs.flags & FLAG_CARRY) == 0;
}

// Copies a file name into the transfer buffer; false if it does not fit.
bool put_name(const char* name) {
  size_t n = std::strlen(name);
  if (n >= DOS_TRANSFER_BYTES) return false;
  std::memcpy(transfer, name, n + 1);
  return true;
}

bool write_handle(uint16_t handle, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    uint32_t piece = count < DOS_TRANSFER_BYTES ? count : DOS_TRANSFER_BYTES;
    std::memcpy(transfer, bytes, piece);
    clear_registers();
    real_mode_regs.eax = 0x4000;
    real_mode_regs.ebx = handle;
    real_mode_regs.ecx = piece;
    point_at_transfer();
    // A short write (disk full) is a failure, as on the host.
    if (!call_dos() || (real_mode_regs.eax & 0xFFFF) != piece) return false;
    bytes += piece;
    count -= piece;
  }
  return true;
}

}  // namespace

bool dos_transfer_init() {
  if (transfer == nullptr) transfer = static_cast<uint8_t*>(mem_alloc_low(DOS_TRANSFER_BYTES));
  return transfer != nullptr;
}

uint8_t* dos_transfer_buffer() { return transfer; }


void platform_console_write(const char* text, size_t length) {
  if (transfer == nullptr) return;
  write_handle(STDOUT_HANDLE, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
}

int32_t platform_file_open(const char* name, uint8_t access) {
  if (transfer == nullptr || access > 2 || !put_name(name)) return -1;
  clear_registers();
  real_mode_regs.eax = 0x3D00u | access;
  point_at_transfer();
  return call_dos() ? static_cast<int32_t>(real_mode_regs.eax & 0xFFFF) : -1;
}

int32_t platform_file_create(const char* name, bool truncate) {
  if (transfer == nullptr || !put_name(name)) return -1;
  clear_registers();
  // 3Ch replaces a file of that name; 5Bh fails if one exists.
  real_mode_regs.eax = truncate ? 0x3C00 : 0x5B00;
  real_mode_regs.ecx = 0;  // normal attributes
  point_at_transfer();
  return call_dos() ? static_cast<int32_t>(real_mode_regs.eax & 0xFFFF) : -1;
}

bool platform_file_close(uint16_t handle) {
  clear_registers();
  real_mode_regs.eax = 0x3E00;
  real_mode_regs.ebx = handle;
  return call_dos();
}

bool platform_file_read(uint16_t handle, void* buffer, uint32_t count) {
  if (transfer == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    uint32_t piece = count < DOS_TRANSFER_BYTES ? count : DOS_TRANSFER_BYTES;
    clear_registers();
    real_mode_regs.eax = 0x3F00;
    real_mode_regs.ebx = handle;
    real_mode_regs.ecx = piece;
    point_at_transfer();
    if (!call_dos()) return false;
    uint32_t got = real_mode_regs.eax & 0xFFFF;
    std::memcpy(out, transfer, got);
    // Like DOS itself: a short read (end of file) is not an error.
    if (got < piece) break;
    out += piece;
    count -= piece;
  }
  return true;
}

bool platform_file_write(uint16_t handle, const void* buffer, uint32_t count) {
  return transfer != nullptr && write_handle(handle, static_cast<const uint8_t*>(buffer), count);
}

bool platform_file_seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t* position) {
  if (method > 2) return false;
  clear_registers();
  real_mode_regs.eax = 0x4200u | method;
  real_mode_regs.ebx = handle;
  real_mode_regs.ecx = static_cast<uint32_t>(offset) >> 16;
  real_mode_regs.edx = static_cast<uint32_t>(offset) & 0xFFFF;
  if (!call_dos()) return false;
  *position = (real_mode_regs.edx & 0xFFFF) << 16 | (real_mode_regs.eax & 0xFFFF);
  return true;
}

// The environment block: its segment at PSP offset 0x2C; "NAME=value"
// strings, each ended by a zero byte, the block by an empty one.
const char* platform_getenv(const char* name) {
  const uint8_t* psp = static_cast<const uint8_t*>(linear_ptr(extender_psp_linear()));
  uint16_t segment = static_cast<uint16_t>(psp[0x2C] | psp[0x2D] << 8);
  if (segment == 0) return nullptr;
  const char* block = static_cast<const char*>(linear_ptr(uint32_t(segment) * 16));
  const size_t n = std::strlen(name);
  // An environment block is at most 32 KiB. Counted in bytes, not compared
  // as pointers: low memory's program addresses wrap around 2^32.
  size_t at = 0;
  while (at < 32768 && block[at] != 0) {
    const char* s = block + at;
    if (std::strncmp(s, name, n) == 0 && s[n] == '=') return s + n + 1;
    at += std::strlen(s) + 1;
  }
  return nullptr;
}
