// The sound device through SDL2: 16-bit stereo frames that SDL's audio thread
// pulls from a fill function. SDL is reached only through a table of its
// audio functions: the program's own link (sdl_audio_linked), or the library
// loaded when first needed (sdl_audio_loaded), so that a program that plays
// live only now and then starts without loading SDL's dozens of libraries,
// and nothing in it stands in for SDL's own functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct SdlAudioApi;  // host/sdl/sdl_audio_api.h

// The functions this program links (the program then needs SDL2 to start).
const SdlAudioApi* sdl_audio_linked();
// The functions of the SDL2 library, loaded on the first call; null, with
// the reason in *why, when it cannot be loaded.
const SdlAudioApi* sdl_audio_loaded(std::string* why);

class AudioDevice {
 public:
  using Fill = std::function<void(int16_t* frames, size_t count)>;
  AudioDevice() = default;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;
  ~AudioDevice() { close(); }

  // Opens the default device for 16-bit stereo at `rate` Hz (the device may
  // keep a rate of its own: rate() says which) in 1,024-frame buffers,
  // paused. `fill` runs on SDL's audio thread once the device plays. False,
  // with SDL's reason in *why, when there is no device.
  bool open(const SdlAudioApi* sdl, uint32_t rate, Fill fill, std::string* why);
  bool is_open() const { return device_ != 0; }
  uint32_t rate() const { return rate_; }
  // Paused, the device plays silence and `fill` is not called.
  void pause(bool paused);
  // Waits for a running fill, closes the device and SDL's audio.
  void close();

 private:
  static void callback(void* self, uint8_t* bytes, int length);
  const SdlAudioApi* sdl_ = nullptr;
  uint32_t device_ = 0;
  uint32_t rate_ = 0;
  Fill fill_;
};
