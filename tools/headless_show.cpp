/*
 * Prepares the show to run headless in this process: run options, then frame geometry, a reset of
 * earlier runs' state, then machine, VBE adapter, keyboard, embedded records, headless video,
 * emulated card and audio, in that order. The first step that fails returns false with a reason,
 * and steps already done stay done.
 */
#include "tools/headless_show.h"

#include "display/ds32.h"
#include "driver/records.h"
#include "host/audio_output.h"
#include "host/pc/gf1_card.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "host/pc/vbe.h"
#include "host/video.h"
#include "music/xm_load.h"

bool headless_show_open(int fps, int render_scale, std::string* why, bool wide) {
  RunOptions& o = run_options();
  o.headless = true;
  o.fps = fps;
  o.render_scale = render_scale;
  o.wide = wide;
  video_set_frame_geometry();
  // A fresh run: nothing of an earlier show in this process carries over.
  host_presents_reset();
  xm_card_placement_reset();
  if (!machine_init(arenas::show_high_heap_bytes(frame_scale)) || !vbe_install(vbe_default_adapter(frame_scale, frame_base_width))) {
    *why = "out of memory";
    return false;
  }
  keyboard_install();
  records_use_image(g_record_image, g_record_image_size, g_record_index, g_record_count);
  if (!video_headless_open(why)) return false;
  if (!card_install(card_port_from_environment())) {
    *why = "out of memory";
    return false;
  }
  return audio_open(why);
}
