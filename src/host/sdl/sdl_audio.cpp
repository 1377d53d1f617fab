#include "host/sdl/sdl_audio.h"

#include <fcntl.h>
#include <unistd.h>

namespace kv {

QuietStderr::QuietStderr() : saved_(dup(STDERR_FILENO)), null_(open("/dev/null", O_WRONLY)) {
  if (saved_ >= 0 && null_ >= 0) dup2(null_, STDERR_FILENO);
}

QuietStderr::~QuietStderr() {
  if (saved_ >= 0 && null_ >= 0) dup2(saved_, STDERR_FILENO);
  if (null_ >= 0) close(null_);
  if (saved_ >= 0) close(saved_);
}

SDL_AudioDeviceID openAudioDevice(uint32_t rateHz, uint16_t frames, SDL_AudioCallback callback,
                                  void* userdata) {
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(rateHz);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = frames;
  want.callback = callback;
  want.userdata = userdata;
  SDL_AudioDeviceID device = 0;
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device) SDL_PauseAudioDevice(device, 0);
  return device;
}

}  // namespace kv
