#include "apps/xmplay/render.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "apps/xmplay/song.h"
#include "host/export/recorder.h"
#include "host/export/recorder_wav.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/playback.h"
#include "host/runtime.h"

namespace xmplay {

int render_wav(const std::string& out_path) {
  WavWriter wav;
  std::string why;
  if (!out_path.empty() && !wav.open(out_path, RECORD_AUDIO_RATE, &why)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  CardAudio audio(RECORD_AUDIO_RATE);
  audio.set_gain(song.gain * playback_gain());
  std::vector<int16_t> out;
  uint64_t written = 0;
  auto write = [&](uint64_t limit) {
    uint64_t n = written >= limit ? 0 : std::min<uint64_t>(out.size() / 2, limit - written);
    if (wav.is_open() && n > 0 && !wav.write(out.data(), n, &why)) return false;
    written += n;
    out.clear();
    return true;
  };
  // Output up to the moment the song ended, not the rest of the last block.
  auto limit = [&]() -> uint64_t {
    if (!song.ended) return UINT64_MAX;
    uint32_t rate = card_mix_rate();
    return (song.end_clock * RECORD_AUDIO_RATE + rate - 1) / rate;
  };
  while (!song.ended && !stop_requested) {
    audio.advance(512, out);
    if (!write(limit())) break;
  }
  if (why.empty() && !stop_requested) {
    audio.finish(out);
    write(limit());
  }
  if (stop_requested) {
    bool streamed = wav.streaming();
    wav.abort();
    host_say("interrupted; %s\n", streamed ? "the stream ends early" : "nothing written");
    return 1;
  }
  if (!why.empty() || (wav.is_open() && !wav.finish(&why))) {
    wav.abort();
    host_say("%s\n", why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace xmplay
