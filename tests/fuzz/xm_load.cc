// Fuzz target: any bytes as an XM module. Loading must fail cleanly or give a
// module that plays; either way xm_release must leave the heaps as they were.
// Runs under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "host/pc/machine.h"
#include "music/xm_format.h"
#include "music/xm_load.h"
#include "music/xm_player.h"
#include "tools/record_image.h"

namespace {

constexpr uint32_t CARD_BYTES = 0x100000;
constexpr int TICKS = 400;
uint8_t card[CARD_BYTES];

void card_init(uint32_t channels) {
  if (channels < 1 || channels > XM_MAX_CHANNELS) std::abort();
}

bool card_upload(uint32_t address, const uint8_t* bytes, uint32_t count) {
  if (address >= CARD_BYTES) return false;
  // Every sample stays inside one 256 KiB bank.
  if (count == 0 || (address >> 18) != ((address + count - 1) >> 18)) std::abort();
  std::memcpy(card + address, bytes, count);
  return true;
}

bool set_up() {
  machine_init();
  file_source = FILE_SOURCE_RECORDS;
  card_init_hook = card_init;
  card_upload_hook = card_upload;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size > (2u << 20)) return 0;
  std::vector<uint8_t> image;
  std::vector<BuiltRecord> built;
  append_record(image, built, "fuzz.xm", std::vector<uint8_t>(data, data + size));
  RecordIndexEntry index{built[0].name.c_str(), built[0].name_offset};
  records_use_image(image.data(), uint32_t(image.size()), &index, 1);

  uint32_t high = heap_used_bytes(HEAP_HIGH);
  uint32_t low = heap_used_bytes(HEAP_LOW);
  xm_card_placement_reset();
  if (xm_load(record_name_field("fuzz.xm"))) {
    const PlayerState& ps = xm_player_state();
    Voice* voices = xm_voices();
    for (int t = 0; t < TICKS; ++t) {
      xm_tick();
      for (uint32_t c = 0; c < ps.channel_count; ++c) {
        Voice& v = voices[c];
        if (v.final_volume > 64) std::abort();
        // What the output stage does with the flags once it has written them.
        v.flags = (v.flags & VOICE_PITCH_TEMP) ? VOICE_PITCH : 0;
      }
      if (ps.bpm < 32) std::abort();
    }
  }
  xm_release();
  if (heap_used_bytes(HEAP_HIGH) != high || heap_used_bytes(HEAP_LOW) != low) std::abort();
  if (!heap_check(HEAP_HIGH, nullptr) || !heap_check(HEAP_LOW, nullptr)) std::abort();
  return 0;
}
