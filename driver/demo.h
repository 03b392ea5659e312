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

// 320 x 80 pixels 0x00RRGGBB: the logo in direct colour (rows 75-79 black).
extern uint32_t* logo_image;
constexpr uint32_t LOGO_IMAGE_BYTES = 320 * 80 * 4;

// The show's one 3D scene, loaded from the record "1.3ds" after the music
// starts; the script reads it. Never released (its blocks live in the heap).
extern Scene show_scene;
