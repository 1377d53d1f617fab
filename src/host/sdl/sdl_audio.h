// The SDL set-up both programs share: the audio device (16-bit stereo, started at once), and
// standard error held back while SDL probes for devices, so that the sound and display libraries'
// own complaints (ALSA's lines among them) never reach the terminal; the programs say in one line
// of their own what matters.
#pragma once
#include <SDL.h>

#include <cstdint>

namespace kv {

// Standard error goes to /dev/null while this object lives.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_, null_;
};

// Brings up SDL's audio and opens the default device for 16-bit stereo at rateHz, `frames` a
// callback, and starts it. 0 when there is none (SDL_GetError() says why).
SDL_AudioDeviceID openAudioDevice(uint32_t rateHz, uint16_t frames, SDL_AudioCallback callback,
                                  void* userdata);

}  // namespace kv
