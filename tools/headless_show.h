// The show run headless inside a tool's own process, so that the tool can
// hang hooks on its presents (host_on_present) and then call demo_main():
// a virtual clock at `fps` frames a second, the show computed at
// `render_scale` (on the wide frame if `wide`), the embedded records, the emulated card and keyboard.
// Each call starts a fresh run: hooks hung before it are dropped, presents
// count from zero and the card's memory is placed from its start again.
#pragma once
#include <string>

// False with the reason in *why when the headless display or the sound
// cannot be opened.
bool headless_show_open(int fps, int render_scale, std::string* why, bool wide = false);
