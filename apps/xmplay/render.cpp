/*
 * Writes the song already handed to the card or to hq_player into a WavWriter as fast as it
 * renders. With --hq it pulls 4096-frame chunks from hq_player; on the card it advances CardAudio
 * 512 frames at a time until the song has ended, then drains it. Every block passes through one
 * lambda that keeps only the frames inside [--start, --end) and before the song's end. The
 * outcomes are then checked in order (--start past the end, an interrupt, a write or finish
 * error), and each one aborts the file and returns 1.
 */
#include "apps/xmplay/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "apps/xmplay/screen.h"
#include "apps/xmplay/song.h"
#include "host/export/recorder.h"
#include "host/export/recorder_wav.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/playback.h"
#include "host/runtime.h"

namespace xmplay {

int render_wav(const std::string& out_path, const Request& q, const std::string& name) {
  WavWriter wav;
  std::string why;
  // The card's output is stereo at the recorder's rate; --hq's at its own.
  const uint32_t rate = hq_player ? hq_player->mixer().settings().rate : RECORD_AUDIO_RATE;
  // Mono applies only to --hq; the card's output stays stereo.
  const uint32_t channels = hq_player && q.mono ? 1 : 2;
  if (!out_path.empty() && !wav.open(out_path, rate, &why, channels)) {
    host_say("%s\n", why.c_str());
    return 1;
  }
  CardAudio audio(RECORD_AUDIO_RATE);
  audio.set_gain(song.gain * playback_gain());
  // Output frames [first, last) of the whole song's render are written.
  const uint64_t first = uint64_t(std::llrint(q.start * rate));
  const uint64_t last = std::isnan(q.end) ? UINT64_MAX : uint64_t(std::llrint(q.end * rate));
  std::vector<int16_t> out;
  uint64_t made = 0;  // output frames rendered so far
  // Clamps the block's frames [made, made+n) to the wanted stretch and writes the overlap: first
  // 44100, made 40960 and n 4096 write frames 44100..45055, from 3140 frames into out. made grows
  // even when nothing is written, so it always counts the whole render.
  auto write = [&](uint64_t limit) {
    const uint64_t n = out.size() / channels;
    const uint64_t from = std::clamp(first, made, made + n), to = std::clamp(std::min(limit, last), made, made + n);
    bool ok = true;
    if (wav.is_open() && to > from) ok = wav.write(out.data() + (from - made) * channels, to - from, &why);
    made += n;
    out.clear();
    return ok;
  };
  // Output up to the moment the song ended, not the rest of the last block
  // (--hq's ends at its last tick's end by itself).
  auto limit = [&]() -> uint64_t {
    if (!song.ended || hq_player) return UINT64_MAX;
    // end_clock counts card samples; it is rounded up into recorder frames so that a partial last
    // frame is kept.
    uint32_t card_rate = card_mix_rate();
    return (song.end_clock * RECORD_AUDIO_RATE + card_rate - 1) / card_rate;
  };
  auto end_frame = [&]() { return hq_player ? song.end_clock : limit(); };
  if (hq_player) {
    constexpr size_t CHUNK = 4096;
    while (!hq_player->ended() && !stop_requested) {
      out.resize(CHUNK * channels);
      out.resize(hq_player->render_s16(out.data(), CHUNK, int(channels), song.gain * playback_gain()) * channels);
      if (!write(UINT64_MAX)) break;
    }
  }
  while (!song.ended && !stop_requested) {
    audio.advance(512, out);
    if (!write(limit())) break;
  }
  if (why.empty() && !stop_requested && !hq_player) {
    // Takes the output the card's audio still holds once the song has ended.
    audio.finish(out);
    write(limit());
  }
  // No frame reached --start, so this is reported rather than left as an empty file; a render from
  // 0 is never refused here.
  if (why.empty() && !stop_requested && end_frame() <= first && first > 0) {
    wav.abort();
    host_say("%s: --start %s is past the song's end (%s)\n", name.c_str(), minutes(q.start, 1).c_str(),
             minutes(double(end_frame()) / rate, 1).c_str());
    return 1;
  }
  if (stop_requested) {
    // Read before abort, so that the message can say whether part had already gone out as a
    // stream.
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
