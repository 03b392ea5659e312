// The script of the show.
#pragma once
#include <cstdint>

// Runs parts 1-15 in order; returns after part 15 or as soon as Escape is
// seen after a present.
void demo_script();

void greetings_update();
// Moves the named camera to the head of the scene's camera list (the one
// the update, the renderer and the effects use); nothing if it is absent.
void camera_select(const char* name);
// Animates and rebuilds the metaballs and hands the mesh to "blob01".
void blob_update();
// The credit line shown at scene time t, or null.
const char* credit_for_time(int32_t t);
void greetings_draw();

// What the script holds between frames; read by tests.
struct ScriptState {
  uint32_t part = 0;          // running part, 16 after the last
  uint64_t frames = 0;        // frames presented by the script
  uint32_t title_step = 0;    // index into the title steps of part 1
  uint32_t greet_index = 0;   // greeting on screen, 0 = none
  uint32_t greet_timer = 0;   // its display timer
  uint32_t logo_rect_tl = 0;  // packed y << 16 | x
  uint32_t logo_rect_br = 0;
  int32_t fade_level = 0;     // 0-32,767
  uint8_t noise_level = 0;    // part 4's brightness steps, 0-127
  uint8_t logo_level = 0;
  uint32_t text_shift = 1;    // part 4's title dimming
  int32_t tunnel_brightness = 0;
  // Places in the music's sync log (values read up to): the end tests',
  // and the steps' inside a part.
  uint32_t sync_ends_seen = 0;
  uint32_t sync_steps_seen = 0;
};
void demo_script_reset();
const ScriptState& demo_script_state();
