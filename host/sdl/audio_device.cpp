/*
 * Opens an SDL audio device through a function table and feeds it from a stored fill function.
 * open initialises the audio subsystem with SDL's probing output suppressed, and undoes that on
 * failure; close releases the device, then the subsystem.
 */
#include "host/sdl/audio_device.h"

#include "host/sdl/quiet.h"
#include "host/sdl/sdl_audio_api.h"

bool AudioDevice::open(const SdlAudioApi* sdl, uint32_t rate, Fill fill, std::string* why) {
  close();
  if (without_library_chatter([sdl] { return sdl->init_subsystem(SDL_INIT_AUDIO); }) != 0) {
    *why = sdl->get_error();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = int(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = callback;
  want.userdata = this;
  fill_ = std::move(fill);
  const SDL_AudioDeviceID device = without_library_chatter(
      [&] { return sdl->open_device(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE); });
  if (device == 0) {
    *why = sdl->get_error();
    sdl->quit_subsystem(SDL_INIT_AUDIO);
    fill_ = nullptr;
    return false;
  }
  sdl_ = sdl;
  device_ = device;
  // SDL may change the frequency, so the granted rate is kept rather than the requested one.
  rate_ = uint32_t(have.freq);
  return true;
}

void AudioDevice::pause(bool paused) {
  if (device_ != 0) sdl_->pause_device(device_, paused ? 1 : 0);
}

void AudioDevice::close() {
  if (device_ == 0) return;
  sdl_->close_device(device_);
  sdl_->quit_subsystem(SDL_INIT_AUDIO);
  device_ = 0;
  fill_ = nullptr;
}

void AudioDevice::callback(void* self, uint8_t* bytes, int length) {
  // length is in bytes and a 16-bit stereo frame is 4 bytes, so 4096 bytes become 1024 frames.
  static_cast<AudioDevice*>(self)->fill_(reinterpret_cast<int16_t*>(bytes), size_t(length) / 4);
}
