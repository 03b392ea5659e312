/*
 * Starts playback by pointing the card hooks at the GF1 stage and the tick hook at the player
 * before loading the module, then starts the card timer; stopping halts the timer first, then
 * frees.
 */
#include "music/music.h"

#include "driver/files.h"
#include "music/gus.h"
#include "music/xm_load.h"
#include "music/xm_player.h"

uint8_t music_running = 0;

bool music_start(const char* record_name) { return music_start_with(record_name, gus_upload); }

bool music_start_with(const char* record_name, bool (*upload)(uint32_t, const uint8_t*, uint32_t)) {
  console_print("Fasttracker XM player v1.91 by Vask / Kestrinavo\r\n$");
  if (gus_read_environment()) {
    card_init_hook = gus_init;
    card_upload_hook = upload;
    tick_hook = xm_tick;
    if (xm_load(record_name)) {
      gus_start_timer();
      music_running = 1;
      return true;
    }
  }
  // Reached on any failure, including a missing card, so partial loads are freed.
  xm_release();
  return false;
}

void music_stop() {
  if (music_running == 1) {
    gus_stop_timer();
    gus_silence_all();
  }
  xm_release();
}
