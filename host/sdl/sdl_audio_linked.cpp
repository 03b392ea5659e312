// SDL's audio functions as this program links them. Kept apart from the
// device itself so that a program using only the late-loaded table has no
// reference to SDL at all.
#include "host/sdl/audio_device.h"
#include "host/sdl/sdl_audio_api.h"

const SdlAudioApi* sdl_audio_linked() {
  static const SdlAudioApi api{SDL_InitSubSystem,   SDL_QuitSubSystem,    SDL_GetError,
                               SDL_OpenAudioDevice, SDL_PauseAudioDevice, SDL_CloseAudioDevice};
  return &api;
}
