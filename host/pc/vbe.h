// An emulated VBE 2.0 adapter: a mode list with ModeInfoBlocks, linear video
// memory, set mode, the protected-mode interface table with its Set Display
// Start entry, and BIOS text mode set. It answers real-mode interrupt 0x10.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct VbeMode {
  uint16_t number;
  uint16_t width, height;
  uint8_t bits_per_pixel;
  uint8_t memory_model;   // 6 = direct colour
  bool linear;            // ModeAttributes bit 7
  uint8_t image_pages;    // NumberOfImagePages (spare pages)
};

struct VbeAdapter {
  uint16_t version = 0x0200;
  std::vector<VbeMode> modes;
  bool controller_info_ok = true;
  bool pm_interface_ok = true;
  bool set_mode_ok = true;
  uint32_t video_memory_bytes = 4u << 20;
};

constexpr uint32_t VBE_LFB_ADDRESS = 0xE0000000u;

// A typical VBE 2.0 card: 320 x 240 and 640 x 480 at 15, 16, 24 and 32 bits.
// The adapter the show runs on; its memory holds two pages of the frame at
// the render scale, frame_width x 240 at scale 1.
VbeAdapter vbe_default_adapter(uint32_t render_scale = 1, uint32_t frame_width = 320);
// False, with the adapter unchanged, if the host cannot give its memory.
bool vbe_install(const VbeAdapter& adapter);

// What the adapter currently shows. `graphics` is false in text mode.
struct VbeScreen {
  bool graphics;
  const uint8_t* start;  // Set Display Start position in video memory
  uint16_t width, height;
  uint32_t row_bytes;
  uint8_t bits_per_pixel;
};
VbeScreen vbe_screen();
uint32_t vbe_display_start_calls();
// Called after every Set Display Start (the present of a frame).
void vbe_on_display_start(std::function<void()> listener);

uint8_t* vbe_linear_ptr(uint32_t linear);
uint32_t vbe_linear_address(const uint8_t* p);
