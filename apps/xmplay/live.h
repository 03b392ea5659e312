// Live play: the playlist through the audio device, one track after another,
// with the live screen (or plain lines) and the player's keys.
//
// One device and one output chain serve the whole run. Every change of what
// the card plays from the main thread (a seek, the next track) holds the
// output's lock, so the device's thread never renders halfway through it,
// and the sound goes on from the new place with no gap: a seek on 10 s is
// the render's samples up to the key, then the render's samples from 10 s
// (of the card's clock) later.
#pragma once
#include <cstdint>

#include "apps/xmplay/cli.h"
#include "apps/xmplay/playlist.h"

namespace xmplay {

// Plays until the playlist ends, Q or a signal; the exit status (1 when a
// file could not be played, or there is no audio device).
int play_live(const Request& q, Playlist& list, uint64_t seed);

}  // namespace xmplay
