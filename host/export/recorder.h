// Export of a headless run, chosen by the run options:
//   --record FILE.mp4 / FILE.mkv  H.264 + AAC through ffmpeg, the frame rate
//                                 from --fps, with a progress line on a terminal;
//   --record DIR/                 numbered PNG frames and sound.wav;
//   --wav FILE                    the sound alone;
//   --hashes FILE                 a line of hashes per frame (host/export/run_digest.h).
// Every output is built under a temporary name and moved into place only
// when it is complete: a failed or interrupted export leaves nothing under
// the requested name (a stream keeps what its reader already took, and the
// message says how much). Interrupting (Ctrl-C) ends the show early and
// discards the export, with status 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t RECORD_AUDIO_RATE = 44100;

// False (reason in *why) when two outputs of the run options would write to
// the same place (the same file, standard output twice, a file inside the
// recording directory). recorder_open checks it too; a caller that creates
// outputs of its own first (the frame dump) asks before.
bool recorder_check_outputs(std::string* why);
// Prepares the outputs the run options ask for (none: nothing to do, true).
// False with the reason in *why (unknown format, ffmpeg missing, cannot create).
bool recorder_open(std::string* why);
bool recorder_active();
// One shown frame (the show's frame size, pixels 0x00RRGGBB) and the sound
// that follows it up to the next, at RECORD_AUDIO_RATE, interleaved stereo.
void recorder_frame(const uint32_t* pixels, const int16_t* sound, size_t sound_frames);
// Sound after the last frame (the resampler's tail at the end of the run).
void recorder_tail(const int16_t* sound, size_t sound_frames);
// True once a write failed or the user interrupted: the show should end.
bool recorder_failed();
// Marks the export as failed for `why` (the first reason is kept).
void recorder_fail(const std::string& why);
// Completes every output and moves it into place; on any failure removes
// those not yet in place. Prints where the results are (or why not, and
// what a stream already got) on standard error.
bool recorder_finish();
