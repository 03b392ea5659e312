// SDL's audio functions from the library itself, loaded on the first call:
// linked in, its dozens of libraries would cost more start-up time than a
// short module's whole render.
#include <dlfcn.h>

#include "host/sdl/audio_device.h"
#include "host/sdl/sdl_audio_api.h"

namespace {
constexpr char LIBRARY[] = "libSDL2-2.0.so.0";

template <typename F>
bool find(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}
}  // namespace

const SdlAudioApi* sdl_audio_loaded(std::string* why) {
  static SdlAudioApi api{};
  static bool loaded = false;
  if (loaded) return &api;
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    *why = error != nullptr ? error : std::string("the SDL2 library (") + LIBRARY + ") cannot be loaded";
    return nullptr;
  }
  loaded = find(library, "SDL_InitSubSystem", &api.init_subsystem) &&
           find(library, "SDL_QuitSubSystem", &api.quit_subsystem) && find(library, "SDL_GetError", &api.get_error) &&
           find(library, "SDL_OpenAudioDevice", &api.open_device) &&
           find(library, "SDL_PauseAudioDevice", &api.pause_device) &&
           find(library, "SDL_CloseAudioDevice", &api.close_device);
  if (!loaded) {
    *why = std::string(LIBRARY) + " lacks an audio function";
    return nullptr;
  }
  return &api;
}
