// The song's sound out of the card: into a WAV file (or a stream) as fast as
// it can be made, ending at the sample where the song ended.
#pragma once
#include <string>

namespace xmplay {

// Renders to `out_path` (nothing written when empty: a trace alone). Returns
// the exit status, with any failure printed; an interrupted render leaves no
// file behind.
int render_wav(const std::string& out_path);

}  // namespace xmplay
