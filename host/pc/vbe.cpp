/*
 * Emulates a VESA BIOS for int 10h calls made through real_mode_regs, with a host vector as the
 * linear frame buffer. vbe_install writes the mode list and a protected-mode table into the low
 * arena's video ROM area, so machine_init must come first. Setting a mode clears memory, the
 * display start entry moves the visible offset and calls a listener, and vbe_screen exposes the
 * visible page.
 */
#include "host/pc/vbe.h"

#include <cstring>
#include <new>

#include "extender/extender.h"
#include "host/pc/machine.h"
#include "platform/platform.h"

namespace {

VbeAdapter adapter;
std::vector<uint8_t> video_memory;
const VbeMode* current = nullptr;
uint32_t display_offset = 0;
uint32_t display_start_calls = 0;
std::function<void()> listener;

// Where the adapter's ROM data sits in the first MiB.
constexpr uint32_t MODE_LIST_LINEAR = arenas::VIDEO_BIOS_ROM + 0x100;
constexpr uint32_t PM_TABLE_LINEAR = arenas::VIDEO_BIOS_ROM + 0x800;
constexpr uint16_t PM_TABLE_LENGTH = 32;
// The protected-mode entries are recognised by their first bytes.
const uint8_t DISPLAY_START_STUB[4] = {'S', 'D', 'S', 0xC3};

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Bytes per pixel round up: 15 bits take 2 bytes, so 320 pixels make 640 bytes.
uint16_t row_bytes(const VbeMode& m) { return uint16_t(m.width * ((m.bits_per_pixel + 7) / 8)); }

const VbeMode* find(uint16_t number) {
  for (const VbeMode& m : adapter.modes)
    if (m.number == number) return &m;
  return nullptr;
}

uint8_t* es_di() {
  // ES * 16 + DI; null when that lies outside the low arena and the frame buffer.
  return platform_linear_ptr(uint32_t(real_mode_regs.es) * 16 + (real_mode_regs.edi & 0xFFFF));
}

// Only AX changes: AL 0x4F means supported, AH 1 means failure and 0 success.
void fail() { real_mode_regs.eax = (real_mode_regs.eax & 0xFFFF0000u) | 0x014F; }
void ok() { real_mode_regs.eax = (real_mode_regs.eax & 0xFFFF0000u) | 0x004F; }

void controller_info() {
  uint8_t* b = es_di();
  if (!adapter.controller_info_ok || b == nullptr) return fail();
  std::memcpy(b, "VESA", 4);
  put16(b + 4, adapter.version);
  // A real-mode far pointer with the segment in the high word: 0xC0100 becomes 0xC010:0000.
  put32(b + 14, ((MODE_LIST_LINEAR >> 4) << 16) | (MODE_LIST_LINEAR & 15));
  put16(b + 18, uint16_t(adapter.video_memory_bytes >> 16));
  ok();
}

void mode_info() {
  const VbeMode* m = find(uint16_t(real_mode_regs.ecx & 0x1FF));
  uint8_t* b = es_di();
  if (m == nullptr || b == nullptr) return fail();
  std::memset(b, 0, 256);
  put16(b + 0x00, uint16_t(0x1B | (m->linear ? 0x80 : 0)));
  put16(b + 0x10, row_bytes(*m));
  put16(b + 0x12, m->width);
  put16(b + 0x14, m->height);
  b[0x19] = m->bits_per_pixel;
  b[0x1B] = m->memory_model;
  b[0x1D] = m->image_pages;
  put32(b + 0x28, m->linear ? VBE_LFB_ADDRESS : 0);
  ok();
}

void set_mode() {
  uint16_t bx = uint16_t(real_mode_regs.ebx);
  const VbeMode* m = find(bx & 0x1FF);
  bool want_linear = (bx & 0x4000) != 0;
  // Bit 14 of BX asks for the linear frame buffer, and the call fails for a mode without one.
  if (!adapter.set_mode_ok || m == nullptr || (want_linear && !m->linear)) return fail();
  current = m;
  display_offset = 0;
  std::fill(video_memory.begin(), video_memory.end(), 0);
  ok();
}

void pm_interface() {
  if (!adapter.pm_interface_ok || (real_mode_regs.ebx & 0xFF) != 0) return fail();
  // The table's address goes back as ES:DI, 0xC080:0000 for 0xC0800, and its length in CX.
  real_mode_regs.es = uint16_t(PM_TABLE_LINEAR >> 4);
  real_mode_regs.edi = PM_TABLE_LINEAR & 15;
  real_mode_regs.ecx = PM_TABLE_LENGTH;
  ok();
}

}  // namespace

VbeAdapter vbe_default_adapter(uint32_t render_scale, uint32_t frame_width) {
  VbeAdapter a;
  a.modes = {
      {0x10D, 320, 200, 15, 6, true, 7}, {0x10E, 320, 200, 16, 6, true, 7},
      {0x10F, 320, 200, 32, 6, true, 3}, {0x110, 640, 480, 15, 6, true, 5},
      {0x111, 640, 480, 16, 6, true, 5}, {0x112, 640, 480, 32, 6, true, 2},
      {0x145, 320, 240, 16, 6, true, 7}, {0x146, 320, 240, 32, 6, true, 5},
      // The show's finer resolutions, and its wide frames.
      {0x14A, 960, 720, 32, 6, true, 1},  {0x14B, 1280, 960, 32, 6, true, 1},
      {0x14C, 432, 240, 32, 6, true, 5},  {0x14D, 864, 480, 32, 6, true, 1},
      {0x14E, 1296, 720, 32, 6, true, 1}, {0x14F, 1728, 960, 32, 6, true, 1},
  };
  // Two pages of the show's frame, in a power of two of MiB as cards came:
  // the 1x and 2x shows keep the 4 MiB card, 4x needs 16 MiB.
  const uint32_t pages = 2 * (render_scale * frame_width) * (render_scale * 240) * 4;
  // Example: scale 4 and width 432 give 2 * 1728 * 960 * 4 = 13,271,040 bytes, so 4 MiB doubles to
  // 8 and then to 16 MiB.
  a.video_memory_bytes = 4u << 20;
  while (a.video_memory_bytes < pages) a.video_memory_bytes <<= 1;
  return a;
}

bool vbe_install(const VbeAdapter& a) {
  try {
    // On failure, false returns before the adapter, the mode or the ROM tables are touched.
    video_memory.assign(a.video_memory_bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  adapter = a;
  current = nullptr;
  display_offset = 0;
  display_start_calls = 0;
  uint8_t* list = platform_linear_ptr(MODE_LIST_LINEAR);
  size_t i = 0;
  // 16-bit mode numbers ended by 0xFFFF, at the address that controller_info hands out.
  for (const VbeMode& m : a.modes) put16(list + 2 * i++, m.number);
  put16(list + 2 * i, 0xFFFF);
  uint8_t* pm = platform_linear_ptr(PM_TABLE_LINEAR);
  std::memset(pm, 0, PM_TABLE_LENGTH);
  // Offsets are relative to the table's start; the display start one points at the stub copied to
  // offset 16, which platform_vbe_pm_call recognises by its bytes.
  put16(pm + 0, 8);   // set window
  put16(pm + 2, 16);  // set display start
  put16(pm + 4, 24);  // set palette
  std::memcpy(pm + 16, DISPLAY_START_STUB, 4);
  return true;
}

void real_mode_interrupt(uint8_t n) {
  // Carry is cleared for every call and set only for interrupts other than 10h.
  real_mode_regs.flags &= uint16_t(~FLAG_CARRY);
  if (n != 0x10) {
    real_mode_regs.flags |= FLAG_CARRY;
    return;
  }
  uint16_t ax = uint16_t(real_mode_regs.eax);
  switch (ax) {
    case 0x4F00: return controller_info();
    case 0x4F01: return mode_info();
    case 0x4F02: return set_mode();
    case 0x4F0A: return pm_interface();
    default: break;
  }
  // AH 0 drops the VBE mode, so vbe_screen reports nothing, and records AL in the BIOS data area's
  // mode byte.
  if ((ax >> 8) == 0x00) {  // set BIOS video mode (text)
    current = nullptr;
    *platform_linear_ptr(0x449) = uint8_t(ax);
    return;
  }
  if ((ax >> 8) == 0x4F) fail();
}

void platform_vbe_pm_call(const void* entry, uint16_t bx, uint16_t cx, uint16_t dx) {
  if (entry == nullptr || std::memcmp(entry, DISPLAY_START_STUB, 4) != 0) return;
  if ((bx & 0xFF) != 0 && (bx & 0xFF) != 0x80) return;
  // DX:CX counts 4-byte units: DX 1 and CX 0 give byte 262144.
  uint64_t offset = (uint64_t(dx) << 16 | cx) * 4;
  // An out-of-range offset, or a call with no mode set, keeps the old start but still counts and
  // notifies.
  if (current != nullptr && offset < video_memory.size()) display_offset = uint32_t(offset);
  ++display_start_calls;
  if (listener) listener();
}

VbeScreen vbe_screen() {
  if (current == nullptr) return VbeScreen{false, nullptr, 0, 0, 0, 0};
  return VbeScreen{true, video_memory.data() + display_offset, current->width, current->height,
                   row_bytes(*current), current->bits_per_pixel};
}
uint32_t vbe_display_start_calls() { return display_start_calls; }
void vbe_on_display_start(std::function<void()> l) { listener = std::move(l); }

uint8_t* vbe_linear_ptr(uint32_t linear) {
  // The lower bound check comes first, so the unsigned subtraction cannot wrap.
  if (linear >= VBE_LFB_ADDRESS && linear - VBE_LFB_ADDRESS < video_memory.size())
    return video_memory.data() + (linear - VBE_LFB_ADDRESS);
  return nullptr;
}

uint32_t vbe_linear_address(const uint8_t* p) {
  if (!video_memory.empty() && p >= video_memory.data() && p < video_memory.data() + video_memory.size())
    return VBE_LFB_ADDRESS + uint32_t(p - video_memory.data());
  return 0xFFFFFFFFu;
}
