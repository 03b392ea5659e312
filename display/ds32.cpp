// The display system runs against the VBE 2.0 BIOS through real-mode
// interrupt 0x10 and the protected-mode Set Display Start entry; records the
// BIOS fills (controller info, ModeInfoBlock) are decoded field by field.
#include "display/ds32.h"

#include <cstring>

#include "display/ds32_sse2.h"
#include "display/frame_clock.h"
#include "driver/files.h"
#include "driver/little_endian.h"
#include "driver/packed.h"
#include "extender/extender.h"
#include "platform/platform.h"

// Holds the show's frame; ds32_set_mode sets its size and allocates its pixels and row table, and
// release_frame_buffers frees them at the next ds32_set_mode or at ds32_shutdown.
FrameBuffer frame = {};
uint32_t frame_scale = 1;
uint32_t frame_base_width = FRAME_BASE_WIDTH;

namespace {

const char BANNER[] = "Display System 32bpp v0.9 by Vask / Kestrinavo\r\n$";
const char DS32_PREFIX[] = "DS32 error: $";
const char VESA_PREFIX[] = "VESA error: $";
const char MSG_100[] = "Selected direct color modes not supported by your SVGA!\r\n$";
// Indexed by last_error - ERR_VESA_GENERAL, so the order must follow codes 80 to 83:
// ERR_VESA_SET_MODE (83) picks entry 3.
const char* const VESA_MESSAGES[4] = {
    "General error!\r\n$",
    "VESA 2.0+ not found!\r\n$",
    "Specified video mode not supported!\r\n$",
    "Error opening video mode!\r\n$",
};

// Only the top-row offset is passed; the frame, the draw page and the row pitch are read from
// globals at each call, so the converter always writes into whichever page is the draw page at
// that moment.
typedef void (*Converter)(uint32_t doubled_top_rows);

// ModeInfoBlock field offsets (VBE 2.0)
constexpr uint32_t MIB_MODE_ATTRIBUTES = 0x00;
constexpr uint32_t MIB_BYTES_PER_SCAN_LINE = 0x10;
constexpr uint32_t MIB_X_RESOLUTION = 0x12;
constexpr uint32_t MIB_Y_RESOLUTION = 0x14;
constexpr uint32_t MIB_NUMBER_OF_IMAGE_PAGES = 0x1D;
constexpr uint32_t MIB_BITS_PER_PIXEL = 0x19;
constexpr uint32_t MIB_MEMORY_MODEL = 0x1B;
constexpr uint32_t MIB_PHYS_BASE_PTR = 0x28;

// The single instance ds is filled by ds32_init (mode list, protected-mode table, scratch block)
// and ds32_set_mode (pages, converter, buffers); ds32_shutdown releases it.
struct DisplayState {
  uint16_t* mode_list = nullptr;
  uint32_t mode_count = 0;
  uint8_t* pm_table = nullptr;
  uint32_t pm_table_length = 0;
  const uint8_t* set_window_entry = nullptr;
  const uint8_t* set_display_start_entry = nullptr;
  const uint8_t* set_palette_entry = nullptr;
  uint8_t* mode_info = nullptr;  // 256-byte scratch in low memory
  // The converter writes into page_draw while page_other is the page on screen; ds32_present swaps
  // them each frame.
  uint8_t* page_draw = nullptr;
  uint8_t* page_other = nullptr;
  uint8_t* video_base = nullptr;
  uint32_t screen_row_bytes = 0;
  // Offset in screen rows for the doubled picture: with height 200 it is 40, so the 400 doubled
  // rows fill rows 40 to 439 of 480.
  uint32_t doubled_top_rows = 0;
  Converter converter = nullptr;
  bool doubled = false;
  uint16_t mode_number = 0;
  uint32_t* aux_buffer = nullptr;
  // Replaced by ds32_init with the BIOS's current mode and restored by ds32_shutdown.
  uint8_t saved_bios_mode = 3;
  uint8_t mode_was_set = 0;
  uint8_t clock_started = 0;
};
DisplayState ds;


// Splits a linear address into segment and offset for a real-mode call, e.g. 0x12345 becomes ES
// 0x1234, DI 5; the segment fits 16 bits only below 1 MiB, which is why the blocks passed here
// come from mem_alloc_low.
void set_es_di(const void* p) {
  uint32_t linear = platform_linear_address(p);
  real_mode_regs.es = static_cast<uint16_t>(linear >> 4);
  real_mode_regs.edi = linear & 15;
}

// In VBE, AL 0x4F means the function is supported and AH 0 means it succeeded.
bool vbe_ok() { return (real_mode_regs.eax & 0xFFFF) == 0x004F; }

// Each wrapper binds the current draw page and pitch; the plain ones ignore the top-row offset.
void convert_plain_current(uint32_t) { convert_32_plain(frame, ds.page_draw, ds.screen_row_bytes); }
void convert_doubled_current(uint32_t top) {
  convert_32_doubled(frame, ds.page_draw, ds.screen_row_bytes, top);
}
void convert_16_current(uint32_t) { convert_16_plain(frame, ds.page_draw, ds.screen_row_bytes); }
void convert_16_doubled_current(uint32_t top) { convert_16_doubled(frame, ds.page_draw, ds.screen_row_bytes, top); }
void convert_15_current(uint32_t) { convert_15_plain(frame, ds.page_draw, ds.screen_row_bytes); }
void convert_15_doubled_current(uint32_t top) { convert_15_doubled(frame, ds.page_draw, ds.screen_row_bytes, top); }

struct ConverterRow {
  uint8_t depth;
  Converter converters[8];  // index (bit5 << 2 | bit6 << 1 | doubled)
};
// Looked up by the mode's bits per pixel. The 24-bit row has no converters, and within each filled
// row the bit 5 and bit 6 columns repeat the same pair, so only the doubled bit changes the
// choice.
const ConverterRow CONVERTER_TABLE[4] = {
    {15,
     {convert_15_current, convert_15_doubled_current, convert_15_current, convert_15_doubled_current,
      convert_15_current, convert_15_doubled_current, convert_15_current, convert_15_doubled_current}},
    {16,
     {convert_16_current, convert_16_doubled_current, convert_16_current, convert_16_doubled_current,
      convert_16_current, convert_16_doubled_current, convert_16_current, convert_16_doubled_current}},
    {24, {}},
    {32,
     {convert_plain_current, convert_doubled_current, convert_plain_current, convert_doubled_current,
      convert_plain_current, convert_doubled_current, convert_plain_current,
      convert_doubled_current}},
};

// VBE function 4F01 writes the mode's ModeInfoBlock into ds.mode_info, which keeps describing the
// last queried mode until the next query.
bool query_mode(uint16_t mode) {
  real_mode_regs.eax = 0x4F01;
  real_mode_regs.ecx = mode;
  set_es_di(ds.mode_info);
  real_mode_interrupt(0x10);
  return vbe_ok();
}

// Takes the first mode, in BIOS list order, with the exact resolution, memory model 6 (direct
// colour), the given depth and, when need_lfb is set, attribute bit 0x80 (linear frame buffer). It
// returns right after the matching query, so mode_info still holds that mode for ds32_set_mode.
bool find_mode(uint32_t w, uint32_t h, uint8_t depth, bool need_lfb, uint16_t* found) {
  for (uint32_t i = 0; i < ds.mode_count; ++i) {
    if (!query_mode(ds.mode_list[i])) continue;
    const uint8_t* mi = ds.mode_info;
    if (le16(mi + MIB_X_RESOLUTION) == w && le16(mi + MIB_Y_RESOLUTION) == h &&
        mi[MIB_MEMORY_MODEL] == 6 && mi[MIB_BITS_PER_PIXEL] == depth &&
        (!need_lfb || (le16(mi + MIB_MODE_ATTRIBUTES) & 0x80) != 0)) {
      *found = ds.mode_list[i];
      return true;
    }
  }
  last_error = ERR_VESA_NO_MODE;
  return false;
}

// Tries 32, 24, 16 and then 15 bits, skipping each depth whose exclusion flag is set.
bool search_depths(uint32_t w, uint32_t h, uint32_t flags, uint16_t* found) {
  static const uint8_t DEPTHS[4] = {32, 24, 16, 15};
  static const uint32_t EXCLUDE[4] = {DS32_NO_32BPP, DS32_NO_24BPP, DS32_NO_16BPP, DS32_NO_15BPP};
  for (int i = 0; i < 4; ++i) {
    if (flags & EXCLUDE[i]) continue;
    if (find_mode(w, h, DEPTHS[i], true, found)) return true;
  }
  return false;
}


// Called at the top of each ds32_set_mode, so calling it again drops the previous mode's buffers.
void release_frame_buffers() {
  mem_release(frame.pixels);
  mem_release(frame.row_table);
  mem_release(ds.aux_buffer);
}

}  // namespace

// Must run before ds32_set_mode. It asks for the controller info (4F00), needs a major version of
// at least 2, copies the BIOS mode list, allocates the low-memory ModeInfoBlock scratch and copies
// the protected-mode interface table (4F0A), whose entry offsets it resolves.
bool ds32_init() {
  console_print(BANNER);
  ds.mode_was_set = 0;
  ds.clock_started = 0;
  // Byte 0x449 of the BIOS data area holds the current video mode.
  ds.saved_bios_mode = *platform_linear_ptr(0x449);

  uint8_t* info = static_cast<uint8_t*>(mem_alloc_low(512));
  if (info == nullptr) return false;
  std::memset(info, 0, 512);
  // The "VBE2" signature asks the BIOS for the 512-byte VBE 2.0 block instead of the older
  // 256-byte one.
  std::memcpy(info, "VBE2", 4);
  real_mode_regs.eax = 0x4F00;
  set_es_di(info);
  real_mode_interrupt(0x10);
  if (!vbe_ok()) {
    last_error = ERR_VESA_GENERAL;
    mem_free(info);
    return false;
  }
  // The version word's high byte is the major version: 0x0200 passes, 0x0102 fails.
  if ((le16(info + 4) >> 8) < 2) {
    last_error = ERR_VESA_VERSION;
    mem_free(info);
    return false;
  }
  // A real-mode far pointer, segment in the high word; 0xC000:0x0100 gives linear 0xC0100.
  uint32_t mode_ptr = le32(info + 14);
  const uint8_t* modes = platform_linear_ptr((mode_ptr >> 16) * 16 + (mode_ptr & 0xFFFF));
  uint32_t count = 0;
  if (modes != nullptr) {
    while (le16(modes + 2 * count) != 0xFFFF) ++count;
  }
  // An empty list, or none at all, counts as a general error.
  if (count == 0) {
    last_error = ERR_VESA_GENERAL;
    mem_free(info);
    return false;
  }
  mem_release(ds.mode_list);
  ds.mode_list = static_cast<uint16_t*>(mem_alloc(count * 2));
  if (ds.mode_list == nullptr) {
    mem_free(info);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) ds.mode_list[i] = le16(modes + 2 * i);
  ds.mode_count = count;
  mem_free(info);

  // Scratch ModeInfoBlock where the BIOS can reach it.
  mem_release(ds.mode_info);
  ds.mode_info = static_cast<uint8_t*>(mem_alloc_low(256));
  if (ds.mode_info == nullptr) return false;

  real_mode_regs.eax = 0x4F0A;
  real_mode_regs.ebx = 0;
  real_mode_interrupt(0x10);
  if (!vbe_ok()) {
    last_error = ERR_VESA_GENERAL;
    return false;
  }
  uint32_t length = real_mode_regs.ecx & 0xFFFF;
  const uint8_t* table = platform_linear_ptr(uint32_t(real_mode_regs.es) * 16 + (real_mode_regs.edi & 0xFFFF));
  mem_release(ds.pm_table);
  // At least six bytes are needed for the three 16-bit entry offsets read at 0, 2 and 4.
  if (table == nullptr || length < 6) {
    last_error = ERR_VESA_GENERAL;
    return false;
  }
  ds.pm_table = static_cast<uint8_t*>(mem_alloc(length));
  if (ds.pm_table == nullptr) return false;
  std::memcpy(ds.pm_table, table, length);
  ds.pm_table_length = length;
  // The offsets count from the table's start, so the entries point into the copy.
  ds.set_window_entry = ds.pm_table + le16(ds.pm_table + 0);
  ds.set_display_start_entry = ds.pm_table + le16(ds.pm_table + 2);
  ds.set_palette_entry = ds.pm_table + le16(ds.pm_table + 4);
  last_error = 0;
  return true;
}

// Tries the exact size first unless DS32_FORCE_DOUBLED is set, then, for 320 wide and at most 240
// high, a 640 x 480 mode drawn doubled. After the mode is set, a later failure leaves mode_was_set
// at 1, so ds32_shutdown still restores the BIOS mode.
bool ds32_set_mode(uint32_t width, uint32_t height, uint32_t flags) {
  release_frame_buffers();
  frame.width = width;
  frame.height = height;

  uint16_t mode = 0;
  bool found = false;
  ds.doubled = false;
  if ((flags & DS32_FORCE_DOUBLED) == 0) found = search_depths(width, height, flags, &mode);
  if (!found) {
    if (width == 320 && height <= 240) {
      ds.doubled_top_rows = 240 - height;
      found = search_depths(640, 480, flags, &mode);
      ds.doubled = found;
    }
    if (!found) {
      last_error = ERR_DS32_NO_DIRECT_COLOR;
      return false;
    }
  }
  // mode_info now describes the chosen mode
  real_mode_regs.eax = 0x4F02;
  // Bit 14 asks VBE for the linear frame buffer.
  real_mode_regs.ebx = mode | 0x4000u;
  real_mode_interrupt(0x10);
  if (!vbe_ok()) {
    last_error = ERR_VESA_SET_MODE;
    return false;
  }
  ds.mode_was_set = 1;
  ds.mode_number = mode;

  const uint8_t* mi = ds.mode_info;
  ds.screen_row_bytes = le16(mi + MIB_BYTES_PER_SCAN_LINE);
  uint32_t phys = le32(mi + MIB_PHYS_BASE_PTR);
  ds.video_base = platform_linear_ptr(phys);
  ds.page_draw = ds.video_base;
  frame.pixel_count = width * height;

  frame.pixels = static_cast<uint32_t*>(mem_alloc_zeroed(frame.pixel_count * 4));
  if (frame.pixels == nullptr) return false;
  if (flags & DS32_AUX_BUFFER) {
    ds.aux_buffer = static_cast<uint32_t*>(mem_alloc_zeroed(frame.pixel_count * 4));
    if (ds.aux_buffer == nullptr) return false;
  }

  const ConverterRow* row = nullptr;
  for (const ConverterRow& r : CONVERTER_TABLE) {
    if (r.depth == mi[MIB_BITS_PER_PIXEL]) row = &r;
  }
  // Flag bits 5 and 6 plus the doubled bit: DS32_AUX_BUFFER in a doubled mode gives 4 | 0 | 1 = 5.
  uint32_t column = ((flags >> 5) & 1) << 2 | ((flags >> 6) & 1) << 1 | (ds.doubled ? 1 : 0);
  if (row == nullptr || row->converters[column] == nullptr) {
    last_error = ERR_DS32_NO_DIRECT_COLOR;
    return false;
  }

  ds.page_other = ds.video_base;
  // The second page follows the first: at 480 rows of 2560 bytes it starts 1,228,800 bytes in.
  // With no extra image pages both pointers stay equal and drawing goes to the visible page.
  if (mi[MIB_NUMBER_OF_IMAGE_PAGES] > 0) {
    ds.page_other = ds.video_base + uint32_t(le16(mi + MIB_Y_RESOLUTION)) * ds.screen_row_bytes;
  }
  ds.converter = row->converters[column];

  frame.row_table = static_cast<uint32_t**>(mem_alloc(height * uint32_t(sizeof(uint32_t*))));
  if (frame.row_table == nullptr) return false;
  for (uint32_t y = 0; y < height; ++y) frame.row_table[y] = frame.pixels + y * width;
  frame.row_bytes = width * 4;

  // The clock starts only after every step has succeeded; clock_started tells ds32_shutdown
  // whether to stop it.
  frame_clock_start();
  ds.clock_started = 1;
  return true;
}

// Fills the draw page, swaps the pages, then shows the page just filled. The start is its byte
// offset in 4-byte units split into 16-bit halves: 1,228,800 bytes gives 307,200 (0x4B000), low
// 0xB000, high 4. It then waits for the frame clock.
void ds32_present() {
  ds.converter(ds.doubled_top_rows);
  uint8_t* t = ds.page_draw;
  ds.page_draw = ds.page_other;
  ds.page_other = t;
  uint32_t start = static_cast<uint32_t>(ds.page_other - ds.video_base) / 4;
  platform_vbe_pm_call(ds.set_display_start_entry, 0, static_cast<uint16_t>(start & 0xFFFF),
                       static_cast<uint16_t>(start >> 16));
  frame_clock_wait_and_advance();
}

void ds32_shutdown() {
  mem_release(ds.mode_list);
  ds.mode_count = 0;
  mem_release(ds.pm_table);
  mem_release(ds.mode_info);
  release_frame_buffers();
  if (ds.clock_started) {
    frame_clock_stop();
    ds.clock_started = 0;
  }
  if (ds.mode_was_set) {
    real_mode_regs.eax = ds.saved_bios_mode;  // AH = 00h set mode, AL = mode
    real_mode_interrupt(0x10);
    ds.mode_was_set = 0;
  }
}

void ds32_report_error() {
  if (last_error == ERR_DS32_NO_DIRECT_COLOR) {
    console_print(DS32_PREFIX);
    console_print(MSG_100);
    return;
  }
  vesa_report_error();
}

void vesa_report_error() {
  // Only codes 80 to 83 print; the code is cleared after the lookup, so a second call prints
  // nothing.
  if (last_error < ERR_VESA_GENERAL || last_error > ERR_VESA_SET_MODE) return;
  const char* message = VESA_MESSAGES[last_error - ERR_VESA_GENERAL];
  last_error = 0;
  console_print(VESA_PREFIX);
  console_print(message);
}

bool ds32_mode_is_doubled() { return ds.doubled; }
uint16_t ds32_mode_number() { return ds.mode_number; }
uint32_t* ds32_aux_buffer() { return ds.aux_buffer; }
uint8_t* ds32_page_draw() { return ds.page_draw; }
uint8_t* ds32_page_other() { return ds.page_other; }

// The page takes the frame without its top byte; the packed rows (if built)
// do most of each row, the plain loop the rest.
void convert_32_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes) {
  // Destination rows step by the screen pitch, which can exceed width * 4. The packed routine
  // returns how many pixels it converted, and the plain loop finishes the row.
  for (uint32_t y = 0; y < fb.height; ++y) {
    const uint32_t* src = fb.pixels + y * fb.width;
    uint32_t* dst = reinterpret_cast<uint32_t*>(page + y * screen_row_bytes);
    uint32_t x = 0;
    if constexpr (CORE_PACKED) x = ds32_convert_row_sse2(src, dst, fb.width);
    for (; x < fb.width; ++x) dst[x] = src[x] & 0x00FFFFFFu;
  }
}

void convert_32_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes,
                        uint32_t doubled_top_rows) {
  for (uint32_t y = 0; y < fb.height; ++y) {
    const uint32_t* src = fb.pixels + y * fb.width;
    uint32_t* d0 = reinterpret_cast<uint32_t*>(page + (2 * y + doubled_top_rows) * screen_row_bytes);
    uint32_t* d1 = reinterpret_cast<uint32_t*>(page + (2 * y + 1 + doubled_top_rows) * screen_row_bytes);
    uint32_t x = 0;
    if constexpr (CORE_PACKED) x = ds32_convert_row_doubled_sse2(src, d0, d1, fb.width);
    for (; x < fb.width; ++x) {
      // Each source pixel fills a 2 x 2 block at screen rows 2y + top and 2y + top + 1.
      uint32_t p = src[x] & 0x00FFFFFFu;
      d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = p;
    }
  }
}
