// Export of a headless run, chosen by the run options:
//   --record FILE.mp4 / FILE.mkv  H.264 + AAC through ffmpeg, the frame rate
//                                 from --fps, with a progress line on a terminal;
//   --record DIR/                 numbered PNG frames and sound.wav;
//   --wav FILE                    the sound alone.
// Every output is built under a temporary name and moved into place only
// when it is complete: a failed or interrupted export leaves nothing
// under the requested name. Interrupting (Ctrl-C) ends the show early and
// discards the export.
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
// One presented frame, 320 x 240 pixels 0x00RRGGBB.
void recorder_frame(const uint32_t* pixels);
// Sound at RECORD_AUDIO_RATE, interleaved stereo.
void recorder_audio(const int16_t* frames, size_t count);
// True once a write failed or the user interrupted: the show should end.
bool recorder_failed();
// Marks the export as failed for `why` (the first reason is kept).
void recorder_fail(const std::string& why);
// Completes every output and moves it into place; on any failure removes
// them all. Prints where the results are (or why not) on standard error.
bool recorder_finish();
