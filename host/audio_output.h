// The program's sound output: an audio device, or lockstep with the virtual
// clock for exports.
#pragma once
#include <cstdint>
#include <string>

#include "host/pc/card_audio.h"

// The program's sound, set up once after machine_init and card_install.
// Headless: every present runs the card to that frame's time and hands frames
// and sound to the recorder. Window: an SDL audio device pulls from the card
// on its own thread; without a device, every present runs the card up to the
// wall clock so that the music, and the show, still advance.
// False (reason in *why) only when a requested export cannot start.
bool audio_open(std::string* why);

// Window: while held, an audio device plays silence and no longer runs the
// card; with `follow_clock` (a seek) the card follows the machine's clock at
// every present instead. Without a device the card always follows the clock.
void audio_hold(bool held, bool follow_clock = false);
