// The windowed back end: the PC's screen in an SDL2 window, shown at 4:3 (resizable, full screen
// with Alt+Enter, with or without a window manager; F12 or Ctrl+F5 saves the paletted picture,
// Shift+F12 the picture at 4:3 with crisp pixels; Pause freezes the machine), and the sound
// through the SDL audio device. Mode 13h shows the frame buffer; text mode (the window console's
// questions and end screen) shows 80x25 characters.
// Frames: where the renderer presents in step with the display (vsync), each refresh shows the
// newest frame the program has due at its own 70 a second (frame_pacing.h); where it does not
// (Xvfb), frames are shown at 1/70 s deadlines of the host clock, without spinning.
// Thread rules: the window and events belong to the foreground; the audio device's callback runs
// the audio source on SDL's audio thread (or, without an audio device, on a thread of ours that
// keeps the same pace by the host clock).
#pragma once
#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/sdl/frame_pacing.h"
#include "host/sdl/text_mode.h"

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
  // Stops the sound and closes the window.
  void stop() override;
  // Stops the sound only; the window stays for the end screen.
  void stopSound();
  bool waitRetrace(const Vga& vga) override;
  // While paused the virtual PC stands still: no frames, no timer interrupts, no sound.
  bool paused() const { return paused_.load(); }
  std::string title() const { return window_ ? SDL_GetWindowTitle(window_) : ""; }

  // Text mode, for the window console. Shows `screen` at once.
  void showText(const TextScreen& screen);
  // Shows `screen`, its cursor blinking, until a key is pressed in the window: the key's DOS
  // code, or WindowClosed once the window has been closed (then at once).
  int readTextKey(const TextScreen& screen);
  static constexpr int WindowClosed = -2;
  bool closed() const { return closed_; }

  // Whether frames are presented in step with the display, and the time between the last
  // presents (at most the last 4096), for the benchmark.
  bool vsync() const { return vsync_; }
  const std::vector<int64_t>& presentIntervalsNs() const { return presentIntervalsNs_; }

 private:
  using Clock = std::chrono::steady_clock;
  // A picture of palette indices, enlarged by a whole factor for the window's size.
  struct Picture {
    int width, height;
    SDL_Texture* texture = nullptr;
    int factor = 0;
  };
  void openWindow();
  // Presents a few blank frames to learn whether presenting waits for the display's refresh,
  // and the refresh's period.
  void probeVsync();
  // Handles pending events; false when Esc (or close, or Ctrl-C) has been pressed. In text mode
  // the keys' DOS codes are queued for readTextKey (Esc among them) and nothing ends.
  bool handleEvents(int timeoutMs, bool textMode = false);
  bool waitRetraceInStep(const Vga& vga);
  bool waitRetraceByDeadline(const Vga& vga);
  // Shows the frame buffer: converted when it changed, drawn when it changed or `always`.
  void present(const Vga& vga, bool always);
  void presentText(const TextScreen& screen, bool always);
  void fillPicture(Picture& picture, const uint8_t* pixels, const uint32_t* palette);
  void drawPicture(Picture& picture);
  void ensurePicture(Picture& picture);
  void toggleFullscreen();
  // Saves what the window shows as the next free kelvado-NNNN.png: paletted at its own size
  // (marked to show at 4:3), or `crisp`, enlarged to 4:3 (each column 5 times, each row 6).
  // Returns what the title says about it.
  std::string saveScreenshot(bool crisp);
  void setPaused(bool paused);
  // The window title: the name, then a note for a few seconds (a screenshot) or the pause.
  void updateTitle();
  void closeWindow();
  static void audioCallback(void* self, Uint8* stream, int bytes);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  Picture frame_{ScreenWidth, ScreenHeight};
  Picture text_{TextPixelWidth, TextPixelHeight};
  const Vga* lastVga_ = nullptr;
  const TextScreen* lastText_ = nullptr;  // set while text mode is shown
  SDL_AudioDeviceID audioDevice_ = 0;
  std::thread audioThread_;
  std::atomic<bool> audioRunning_{false};
  bool escape_ = false;
  std::deque<int> keys_;  // text mode: keys pressed, not read yet
  bool closed_ = false;
  std::atomic<bool> paused_{false};
  std::string note_;
  Clock::time_point noteUntil_{};
  std::string shownTitle_;
  bool redraw_ = true;           // the window needs drawing even if the picture did not change
  bool fakeFullscreen_ = false;  // full screen made by hand (no window manager)
  SDL_Rect windowed_{};          // the window's place before that
  std::array<uint8_t, ScreenWidth * ScreenHeight> shown_{};
  std::array<uint8_t, 256 * 3> shownDac_{};
  std::array<uint8_t, TextPixelWidth * TextPixelHeight> textPixels_{}, shownText_{};
  Clock::time_point textEpoch_ = Clock::now();  // the text mode's blinking counts from here

  // Pacing. By deadline: the next 1/70 s deadline. In step: the pacer, frames drawn, the last
  // refresh and the refresh period.
  Clock::time_point deadline_{};
  bool vsync_ = false;
  RefreshPacer pacer_{FramesPerSecond};
  uint64_t framesDrawn_ = 0;
  bool reanchor_ = true;
  Clock::time_point lastRefresh_{};
  int64_t refreshNs_ = 0;
  Clock::time_point lastPresent_{};
  std::vector<int64_t> presentIntervalsNs_;
};

}  // namespace kv
