// Music front end: the music subsystem's whole outside face. It binds the
// card-independent loader and player to the GF1 output stage through the card
// and tick hooks, then lets the card's timer interrupt drive the player.
#pragma once
#include <cstdint>

// 1 once the timer interrupt has been started; never cleared.
extern uint8_t music_running;

// Prints the player's banner, finds the card, loads the module named by
// record_name (a record's name field, or a host file name when the file
// layer reads host files) into memory and card memory, and starts the tick
// timer. On failure everything it built is freed again and last_error holds
// the cause (90: card memory).
bool music_start(const char* record_name);
// The same with the samples copied into card memory by `upload` (a faster
// path to the same bytes) instead of through the card's ports.
bool music_start_with(const char* record_name, bool (*upload)(uint32_t card_address, const uint8_t* bytes,
                                                              uint32_t count));
// Stops the timer and silences the card if the music was started, then frees
// the module. Safe whether or not the start succeeded.
void music_stop();
