// Live play: the song through the audio device, the status on the terminal,
// the player's keys.
#pragma once
#include <string>

#include "apps/xmplay/song.h"

namespace xmplay {

// Plays until the song ends (or, with --loop, until stopped); the exit status.
int play_live(const std::string& name, const Timing& timing);

}  // namespace xmplay
