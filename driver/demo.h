// Entry, initialisation and shutdown of the show.
#pragma once
#include <cstdint>

#include "scene/scene.h"

// Entered from the start-up once the heaps exist; ends through extender_exit.
[[noreturn]] void demo_main();
// Success or failure; on failure what was initialised stays for demo_shutdown.
bool demo_init();
// Releases everything; safe after a failed or partial demo_init and twice.
void demo_shutdown();
// The closing line alone, for a start that fails before demo_main.
void demo_print_closing_line();
// One read of the keyboard data port: true if it holds the Escape press code.
bool escape_pressed();

// 320 x 80 pixels 0x00RRGGBB: the logo in direct colour (rows 75-79 black);
// at scale n (frame_scale) 320 n x 80 n.
extern uint32_t* logo_image;
constexpr uint32_t LOGO_IMAGE_BYTES = 320 * 80 * 4;
// At scale n > 1, what the 1x show reads from records or computes at 256 x
// 256, made at n times the size: the mask (320 n x 150 n bytes), the font's
// cells (16 n x 24 n) and the plasma ((256 n)^2 pixels, redrawn per frame).
// Null at scale 1.
extern uint8_t* mask_scaled;
extern uint8_t* font_scaled;
extern uint32_t* noise_scaled;

// The show's one 3D scene, loaded from the record "1.3ds" after the music
// starts; the script reads it. Never released (its blocks live in the heap).
extern Scene show_scene;
