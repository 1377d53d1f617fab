// The SDL set-up both programs share: the audio device (16-bit stereo, started at once), and
// standard error held back while SDL probes for devices, so that the sound and display libraries'
// own complaints (ALSA's lines among them) never reach the terminal; the programs say in one line
// of their own what matters.
// A program that needs SDL only to play sound (modplay) loads it when it plays (loadSdlAudio),
// so that its renders to a file start without SDL and the fifty libraries SDL brings (about
// 5 ms a start); the window program passes SDL's own functions (linkedSdlAudio).
// The window's sound (AudioOutput): the device, or without one a thread of ours at its pace.
// Thread rules: set-up and AudioOutput's start and stop on the foreground; the audio source runs
// on SDL's audio thread, or on AudioOutput's own thread when there is no device.
#pragma once
#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "host/host.h"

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

// The SDL functions a program that plays sound calls.
struct SdlAudio {
  decltype(&SDL_Init) init;
  decltype(&SDL_InitSubSystem) initSubSystem;
  decltype(&SDL_Quit) quit;
  decltype(&SDL_SetHint) setHint;
  decltype(&SDL_GetError) getError;
  decltype(&SDL_Delay) delay;
  decltype(&SDL_OpenAudioDevice) openAudioDevice;
  decltype(&SDL_PauseAudioDevice) pauseAudioDevice;
  decltype(&SDL_CloseAudioDevice) closeAudioDevice;
};
// SDL's own functions, for a program linked with SDL (in sdl_linked.cpp, so that a program that
// never calls this does not need SDL to start).
const SdlAudio& linkedSdlAudio();
// SDL loaded now from its library (once; kept to the end); null when it cannot be loaded, and
// `why` then says why.
const SdlAudio* loadSdlAudio(std::string& why);

// Brings up SDL's audio and opens the default device for 16-bit stereo at rateHz, `frames` a
// callback, and starts it. 0 when there is none (sdl.getError() says why).
SDL_AudioDeviceID openAudioDevice(const SdlAudio& sdl, uint32_t rateHz, uint16_t frames,
                                  SDL_AudioCallback callback, void* userdata);

// The window's sound: `source` played at HostAudioRateHz on the audio device. Without a device
// the source still runs, unheard, at the same pace by the host clock (in larger chunks: latency
// does not matter when nothing is heard), so that the music's clock keeps its time. While
// `paused` is set the source is not run: silence, and the machine stands still. The volume
// scales only what the device plays, after the source (and the recordings it feeds) has it.
class AudioOutput {
 public:
  AudioOutput() = default;
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  ~AudioOutput() { stop(); }
  // Starts the sound, `frames` a callback. False when there is no audio device (sdl.getError()
  // says why): the source then runs unheard. `source` and `paused` are kept by reference.
  bool start(const SdlAudio& sdl, uint16_t frames, const AudioSource& source,
             const std::atomic<bool>& paused);
  void stop();
  // The device's volume, 0 (mute) to 100 per cent; any thread.
  void setVolume(int percent) { volume_.store(percent); }

 private:
  static void callback(void* self, Uint8* stream, int bytes);
  void runUnheard(int frames);

  const SdlAudio* sdl_ = nullptr;
  const AudioSource* source_ = nullptr;
  const std::atomic<bool>* paused_ = nullptr;
  SDL_AudioDeviceID device_ = 0;
  std::thread unheard_;
  std::atomic<bool> running_{false};
  std::atomic<int> volume_{100};
};

}  // namespace kv
