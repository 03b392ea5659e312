// What the viewer steers while the show runs: where it is (seeking to a
// part), and how loud. The back ends (window, headless) carry it out.
#pragma once
#include <cstdint>
#include <string>

// --- seeking. A part's state depends on everything before it (the music's
// position and sync value, the tunnel's segment, the fades), so a seek runs
// the show on from where it is, on the virtual clock and as fast as it goes,
// presenting nothing, until the part begins.
constexpr uint32_t PLAYBACK_PARTS = 15;

// Seeks to `part` (2-15); nothing if the show is there or past it.
void playback_seek(uint32_t part);
// Seeks to the part after the running one, or after the one being sought.
// False when there is none (the last part runs).
bool playback_seek_next();
bool playback_seeking();
uint32_t playback_seek_target();
// Called by a back end at every present before it shows anything: ends a
// seek when its part has begun. True when this present is to be shown.
bool playback_present();

// Seconds from the start of `part` to the end of the show, on the timeline
// the music was written to (for progress and the seeking line).
double playback_seconds_to_end(uint32_t part);
// Seconds from the start of the show to the start of `part`.
double playback_part_start_seconds(uint32_t part);
// m:ss.s
std::string playback_clock_text(double seconds);

// --- volume: 0-100 and mute; the gain applied after the card's mix, so the
// show's timing and sync never change with it.
void playback_set_volume(int volume);
int playback_volume();
void playback_toggle_mute();
bool playback_muted();
float playback_gain();
