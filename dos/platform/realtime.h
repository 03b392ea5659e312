// The DOS program in real time: the show on the machine's own timer, retrace
// and sound card (through their ports; the card found by ULTRASND in the DOS
// environment), the frame counts printed after the closing line, and a test
// mode that stops after a given part and logs what the run saw.
//
// Invariants:
//  - nothing here runs in the deterministic mode (dos_deterministic());
//  - the counts are the program's own: presents, and the frame clock's
//    published time and refresh period; no device is asked;
//  - whatever way the program leaves (end, Escape, a processor exception),
//    the timer is back at the BIOS rate and the card's voices and timer are
//    stopped before the extender gives the machine back.
#pragma once
#include <cstdint>

struct RealtimeOptions {
  uint32_t last_part;    // leave as Escape does once this part is over (0: never)
  const char* log_path;  // the run's log (DOS name): parts and sync values as seen, or null
  bool shots;            // also the first frame of every part, SHOTnn.PPM
};

// Before demo_main: takes the test mode's buffers, sets the exit hook and the
// platform's present hook (dos_platform.h).
// False (with the reason printed) if the log cannot be created.
bool dos_realtime_start(const RealtimeOptions& options);

