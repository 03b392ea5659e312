// Display back ends: what the host does with the page Set Display Start names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Opens the SDL2 window. False (with the reason in *why) when no display can
// be opened; the caller then runs headless.
bool video_sdl_open(std::string* why);
// The headless back end: virtual clock, optional PNG frame dump.
bool video_headless_open(std::string* why);
// The picture the adapter shows now, reduced to the show's frame (320 n x
// 240 n pixels 0x00RRGGBB at render scale n, 432 n wide with --wide): what
// the recorder, the hashes and the frame dump take.
void video_current_frame(std::vector<uint32_t>& out);
int video_frame_width();
int video_frame_height();
// The frame's width at scale 1 (320, or 432 wide); its height is 240.
int video_base_width();
// The show's frame_scale and frame_base_width from run_options(), for a
// start-up to set before the machine and the adapter are sized by them.
void video_set_frame_geometry();
