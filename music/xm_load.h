// XM loader: reads a module through the file layer, unpacks and translates
// its patterns, renders the envelopes and places every used sample into card
// memory through the card hooks. The result is owned by the player until
// xm_release.
#pragma once
#include <cstdint>

// last_error code when card memory has no room (placement or upload).
constexpr uint8_t ERR_CARD_MEMORY = 90;

// Set by the front end before loading (gus_init / gus_upload).
// card_init_hook: prepare the card for a channel count (1 .. 32). Null: skipped.
// card_upload_hook: copy count bytes to card memory at card_address; false
// when the address lies beyond the card's memory. Null: every upload fails.
using CardInitHook = void (*)(uint32_t channel_count);
using CardUploadHook = bool (*)(uint32_t card_address, const uint8_t* bytes, uint32_t count);
extern CardInitHook card_init_hook;
extern CardUploadHook card_upload_hook;

// What effect 7 is: the show's sync command (1, the start value) or tremolo
// (0), as the tracker and every other player read it. Read by xm_load.
extern uint8_t xm_effect7_is_sync;

// Where the samples go: the card's memory as the card's players placed them
// (1, the start value: four 256 KiB banks, a sample never crossing one,
// 16-bit addresses in the card's form) or one flat store the host keeps (0:
// each sample after the last, its data in the extended heap on its way,
// addresses in samples: a 16-bit sample's are its byte address / 2). Read by
// xm_load; the upload hook receives the bytes either way.
extern uint8_t xm_card_placement;

// Loads the module named by `record_name` (a record's name field, or a host
// file name when the file layer reads host files) and primes the player.
// On failure last_error holds the cause: the file layer's code (also for a
// module that is truncated or outside the format's limits), the memory
// service's code, or ERR_CARD_MEMORY. What was built stays for xm_release.
bool xm_load(const char* record_name);

// Frees the loaded module: each sample and pattern once however many keys or
// order entries share it, the instruments and the header. Safe when nothing
// is loaded, after a failed load and twice.
void xm_release();

// The four card-memory bank pointers (and the flat store's end) live for the
// whole run; a second load places its samples behind the first module's.
// Tests and tools that want a fresh card put them back to the banks' starts.
void xm_card_placement_reset();
