// The windowed back end: the show in an SDL2 window (320x200 shown at 4:3, resizable, full screen
// with Alt+Enter, F12 or Ctrl+F5 saves a screenshot, Pause freezes the machine), paced at 70 frames a second by the host clock without
// spinning, and the sound through the SDL audio device.
// Thread rules: the window and events belong to the foreground; the audio device's callback runs
// the audio source on SDL's audio thread (or, without an audio device, on a thread of ours that
// keeps the same pace by the host clock).
#pragma once
#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace kv {

// No display to open a window on: the message names --headless.
struct HostUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SdlHost : public Host {
 public:
  explicit SdlHost(HostOptions options);
  ~SdlHost() override;
  void start(Pc& pc, AudioSource audio) override;
  void stop() override;
  bool waitRetrace(const Vga& vga) override;
  // While paused the virtual PC stands still: no frames, no timer interrupts, no sound.
  bool paused() const { return paused_.load(); }
  std::string title() const { return window_ ? SDL_GetWindowTitle(window_) : ""; }

 private:
  using Clock = std::chrono::steady_clock;
  void openWindow();
  // Handles pending events; false when Esc (or close, or Ctrl-C) has been pressed.
  bool handleEvents(int timeoutMs);
  void present(const Vga& vga);
  // Saves the frame as the next free kelvado-NNNN.png; returns what the title says about it.
  std::string saveScreenshot(const Vga& vga);
  void setPaused(bool paused);
  // The window title: the name, then a note for a few seconds (a screenshot) or the pause.
  void updateTitle();
  void resizeScaled();
  static void audioCallback(void* self, Uint8* stream, int bytes);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* frame_ = nullptr;   // 320x200, the frame buffer through the palette
  SDL_Texture* scaled_ = nullptr;  // an integer multiple of it, smoothed down to the window
  int scaledFactor_ = 0;
  std::vector<uint32_t> pixels_;
  const Vga* lastVga_ = nullptr;
  SDL_AudioDeviceID audioDevice_ = 0;
  std::thread audioThread_;
  std::atomic<bool> audioRunning_{false};
  Clock::time_point deadline_{};
  bool escape_ = false;
  std::atomic<bool> paused_{false};
  std::string note_;
  Clock::time_point noteUntil_{};
  std::string shownTitle_;
  bool redraw_ = true;  // the window needs drawing even if the frame did not change
  std::array<uint8_t, ScreenWidth * ScreenHeight> shown_{};
  std::array<uint8_t, 256 * 3> shownDac_{};
};

}  // namespace kv
