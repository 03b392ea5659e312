// The table of SDL2's audio functions that AudioDevice calls: its types come
// from SDL's header, its entries from the program's link or from the library
// loaded late (host/sdl/audio_device.h).
#pragma once
#include <SDL.h>

struct SdlAudioApi {
  decltype(&SDL_InitSubSystem) init_subsystem;
  decltype(&SDL_QuitSubSystem) quit_subsystem;
  decltype(&SDL_GetError) get_error;
  decltype(&SDL_OpenAudioDevice) open_device;
  decltype(&SDL_PauseAudioDevice) pause_device;
  decltype(&SDL_CloseAudioDevice) close_device;
};
