// Display system: one 320 x 240 32-bit frame buffer in ordinary memory (or
// the finer or wider frame the start-up chose), converted once per frame
// into a VBE 2.0 direct-colour mode's linear frame buffer (320 x 240, or
// 640 x 480 with every pixel doubled), two pages.
#pragma once
#include <cstdint>

// Pixel 0x00RRGGBB; bits 24-31 may hold anything and are cleared on the way
// to the screen.
struct FrameBuffer {
  uint32_t* pixels;      // width * height pixels, rows without gaps
  uint32_t** row_table;  // entry y = pixels + y * width
  uint32_t width;
  uint32_t height;
  uint32_t row_bytes;    // width * 4
  uint32_t pixel_count;  // width * height
};

extern FrameBuffer frame;  // valid after ds32_set_mode
// The show's resolution multiple, 1-4, set by the start-up before the show
// initialises: the show is drawn into a frame_base_width n x 240 n frame
// from the same logic and the same clock.
extern uint32_t frame_scale;
constexpr uint32_t FRAME_MAX_SCALE = 4;
// The frame's width at scale 1, set with frame_scale: the 4:3 show's 320,
// or FRAME_WIDE_WIDTH for the wide show. The height is always 240. The wide
// frame holds the 4:3 picture's place in its middle with 56 columns on each
// side: seven of the raycasters' 8-pixel blocks, so both frames' blocks line
// up, and a width of a multiple of 16 for the packed loops. It is 1.8:1,
// the nearest such width to 16:9 (426.7).
constexpr uint32_t FRAME_BASE_WIDTH = 320;
constexpr uint32_t FRAME_BASE_HEIGHT = 240;
constexpr uint32_t FRAME_WIDE_WIDTH = 432;
extern uint32_t frame_base_width;
// Columns left of the 4:3 picture's place in the frame: 0, or 56 n wide.
inline uint32_t frame_margin() { return (frame_base_width - FRAME_BASE_WIDTH) / 2 * frame_scale; }

enum : uint8_t {
  ERR_VESA_GENERAL = 80,
  ERR_VESA_VERSION = 81,
  ERR_VESA_NO_MODE = 82,
  ERR_VESA_SET_MODE = 83,
  ERR_DS32_NO_DIRECT_COLOR = 100,
};

// set-mode flags
constexpr uint32_t DS32_FORCE_DOUBLED = 1u << 0;
constexpr uint32_t DS32_NO_15BPP = 1u << 1;
constexpr uint32_t DS32_NO_16BPP = 1u << 2;
constexpr uint32_t DS32_NO_24BPP = 1u << 3;
constexpr uint32_t DS32_NO_32BPP = 1u << 4;
constexpr uint32_t DS32_AUX_BUFFER = 1u << 5;
constexpr uint32_t DS32_CONVERTER_BIT6 = 1u << 6;

bool ds32_init();
bool ds32_set_mode(uint32_t width, uint32_t height, uint32_t flags);
void ds32_present();
void ds32_shutdown();
void ds32_report_error();
void vesa_report_error();

// State for tests and the host.
bool ds32_mode_is_doubled();
uint16_t ds32_mode_number();
uint32_t* ds32_aux_buffer();
uint8_t* ds32_page_draw();
uint8_t* ds32_page_other();

// Converters: frame buffer -> video page (bits 24-31 cleared).
// REQUIRES: width even.
void convert_32_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes);
void convert_32_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes,
                        uint32_t doubled_top_rows);
// The same into 16-bit (5-6-5) and 15-bit (5-5-5) modes: each channel's top
// bits, two bytes a pixel.
void convert_16_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes);
void convert_16_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes,
                        uint32_t doubled_top_rows);
void convert_15_plain(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes);
void convert_15_doubled(const FrameBuffer& fb, uint8_t* page, uint32_t screen_row_bytes,
                        uint32_t doubled_top_rows);
