// The DOS program's deterministic mode: the frame clock and the sound card
// run on one virtual clock, as in `demo --headless`, so that every present
// is one output frame (60 a second), the card's timer ticks and the sync
// values fall on the frames where the native headless run has them, and the
// hashes file is the native one's line for line.
//
// Invariants:
//  - virtual time moves only at a present (to the next frame's time) and by
//    one timer clock at every counter read, never backwards;
//  - the emulated card (host/gf1_card) answers its ports and raises its
//    interrupt line by calling the handler hooked there, inside the present;
//    the real card's ports are never touched in this mode;
//  - the real timer keeps the BIOS rate and DOS its tick: only the frame
//    clock's view of the timer is virtual.
#pragma once
#include <cstdint>

struct DeterministicOptions {
  const char* hashes_path;  // DOS name of the hashes file
  uint32_t frames;          // stop after this many presents (0: the whole show)
};

// Switches the platform to the deterministic mode; before demo_main.
// False (with the reason printed) if the hashes file cannot be created.
bool dos_deterministic_start(const DeterministicOptions& options);

// The virtual timer behind platform/platform.h's timer calls.
void det_timer_set_count(uint16_t count);
uint16_t det_timer_read_count();
void det_timer_idle(uint32_t clocks, uint32_t surely);
void det_timer_install_handler(void (*handler)());
uint16_t det_refresh_period();

// Called when the frame clock stops (the display's release, after the music
// has stopped): the sound's tail, the closing line, and the file. The mode
// ends here.
void dos_deterministic_finish();
