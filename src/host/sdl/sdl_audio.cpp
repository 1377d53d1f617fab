/*
 * Finds the SDL audio functions and plays an audio source through them. loadSdlAudio resolves the
 * functions from the shared library once and caches the outcome. AudioOutput::start opens the
 * device, whose SDL thread then calls callback, or without one starts a thread running runUnheard
 * until stop clears running_ and joins it.
 */
#include "host/sdl/sdl_audio.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace kv {

// If either descriptor cannot be had, standard error is left as it was and the destructor restores
// nothing.
QuietStderr::QuietStderr() : saved_(dup(STDERR_FILENO)), null_(open("/dev/null", O_WRONLY)) {
  if (saved_ >= 0 && null_ >= 0) dup2(null_, STDERR_FILENO);
}

QuietStderr::~QuietStderr() {
  if (saved_ >= 0 && null_ >= 0) dup2(saved_, STDERR_FILENO);
  if (null_ >= 0) close(null_);
  if (saved_ >= 0) close(saved_);
}

const SdlAudio* loadSdlAudio(std::string& why) {
  static SdlAudio sdl{};
  static std::string error;
  static bool tried = false;
  // Only the first call loads; later calls return the cached table or error.
  if (!tried) {
    tried = true;
    constexpr const char* Library = "libSDL2-2.0.so.0";
    void* library = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* reason = dlerror();
      error = std::string("cannot load ") + Library + (reason ? std::string(": ") + reason : "");
    } else {
      bool whole = true;
      auto find = [&](auto& function, const char* name) {
        using Function = std::remove_reference_t<decltype(function)>;
        function = reinterpret_cast<Function>(dlsym(library, name));
        if (!function) {
          if (whole) error = std::string(Library) + " has no " + name;
          whole = false;
        }
      };
      find(sdl.init, "SDL_Init");
      find(sdl.initSubSystem, "SDL_InitSubSystem");
      find(sdl.quit, "SDL_Quit");
      find(sdl.setHint, "SDL_SetHint");
      find(sdl.getError, "SDL_GetError");
      find(sdl.delay, "SDL_Delay");
      find(sdl.openAudioDevice, "SDL_OpenAudioDevice");
      find(sdl.pauseAudioDevice, "SDL_PauseAudioDevice");
      find(sdl.closeAudioDevice, "SDL_CloseAudioDevice");
      // A partial table is cleared so that the null init below marks the whole library as
      // unusable.
      if (!whole) sdl = SdlAudio{};
    }
  }
  if (!sdl.init) {
    why = error;
    return nullptr;
  }
  return &sdl;
}

SDL_AudioDeviceID openAudioDevice(const SdlAudio& sdl, uint32_t rateHz, uint16_t frames,
                                  SDL_AudioCallback callback, void* userdata) {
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
    if (sdl.initSubSystem(SDL_INIT_AUDIO) == 0)
      device = sdl.openAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device) sdl.pauseAudioDevice(device, 0);
  return device;
}

bool AudioOutput::start(const SdlAudio& sdl, uint16_t frames, const AudioSource& source,
                        const std::atomic<bool>& paused) {
  sdl_ = &sdl;
  source_ = &source;
  paused_ = &paused;
  device_ = openAudioDevice(sdl, HostAudioRateHz, frames, &AudioOutput::callback, this);
  if (device_) return true;
  running_ = true;
  // Without a device the source runs in chunks eight times larger, e.g. 512 frames become 4096.
  unheard_ = std::thread([this, frames] { runUnheard(8 * frames); });
  return false;
}

void AudioOutput::stop() {
  if (device_) {
    sdl_->closeAudioDevice(device_);
    device_ = 0;
  }
  // Clearing running_ lets runUnheard leave its loop after at most one more period, so the join
  // returns.
  running_ = false;
  if (unheard_.joinable()) unheard_.join();
}

void AudioOutput::callback(void* self, Uint8* stream, int bytes) {
  auto* output = static_cast<AudioOutput*>(self);
  if (output->paused_->load()) {
    std::fill(stream, stream + bytes, Uint8{0});  // silence; the machine stands still
    return;
  }
  auto* samples = reinterpret_cast<int16_t*>(stream);
  // Each frame is two 16-bit samples, so 4 bytes: 2048 bytes give 512 frames.
  const size_t frames = static_cast<size_t>(bytes) / 4;
  (*output->source_)(samples, frames);
  // Scaled after the source, so only what is heard changes: 20000 at 50 per cent gives 10000.
  if (const int volume = output->volume_.load(); volume < 100)
    for (size_t i = 0; i < frames * 2; ++i)
      samples[i] = static_cast<int16_t>(samples[i] * volume / 100);
}

void AudioOutput::runUnheard(int frames) {
  std::vector<int16_t> buffer(size_t(frames) * 2);
  auto next = std::chrono::steady_clock::now();
  // One chunk's duration: at 48000 Hz, 4096 frames take about 85.3 ms.
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * frames / HostAudioRateHz);
  while (running_) {
    if (!paused_->load()) (*source_)(buffer.data(), size_t(frames));
    // Stepping from the previous target, not from now, keeps chunks from drifting; paused chunks
    // still sleep.
    next += period;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace kv
