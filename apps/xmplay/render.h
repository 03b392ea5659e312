// The song's sound out of the card or the host's mixer (--hq): into a WAV file (or a stream) as fast as
// it can be made, from --start to --end or the song's end. A stretch is the
// whole song's render with the frames before and after it left out, so it
// matches the whole render to the sample.
#pragma once
#include <string>

#include "apps/xmplay/cli.h"

namespace xmplay {

// Renders the song handed over (hand_song_to_card) to `out_path` (nothing written when
// empty: a trace alone); `name` names the module in messages. Returns the
// exit status, with any failure printed; an interrupted or failed render
// leaves no file behind.
int render_wav(const std::string& out_path, const Request& q, const std::string& name);

}  // namespace xmplay
