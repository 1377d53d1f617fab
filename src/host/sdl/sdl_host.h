// The windowed back end: the PC's screen in an SDL2 window, shown at 4:3 (resizable down to
// 320x240, full screen with or without a window manager; the keys in window_rules.h), and the
// sound through the SDL audio device. Mode 13h shows the frame buffer; text mode (the window
// console's questions and end screen) shows 80x25 characters. Over either, the notices and signs
// that never reach a capture or a screenshot (window_overlay.h).
// This is the window's life: opening (its size, place and icon, its class named as the desktop
// entry), events, presents, the two ways of waiting for a retrace, the pointer, and closing (what
// it remembers saved). The jobs it hands out, each in its file here: the vsync probe
// (vsync_probe.h), the pacers (window_pacing.h, frame_pacing.h), scaling (window_picture.h), full
// screen (fullscreen.h), text mode (text_mode.h), screenshots (screenshot.h), the title
// (window_title.h), the layer over the picture (window_overlay.h), the settings kept
// (window_settings.h), the icon (window_icon.h), the sound (AudioOutput, sdl_audio.h).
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
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/sdl/fullscreen.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/text_mode.h"
#include "host/sdl/window_overlay.h"
#include "host/sdl/window_pacing.h"
#include "host/sdl/window_picture.h"
#include "host/sdl/window_settings.h"
#include "host/sdl/window_title.h"

namespace kv {

// The desktop entry's name, which the window's class (WM_CLASS, Wayland's app id) carries so that
// the desktop matches the window to its entry and icon.
constexpr char DesktopName[] = "org.kelvado.Kelvado";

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
  // A line for the user shown over the picture for a few seconds.
  void notice(const std::string& line);
  // Whether the window shows the show's frames (not text mode, and the show has begun).
  bool showingFrames() const { return lastVga_ && !lastText_; }
  // The host's volume (0 to 100 per cent) and mute, as the keys left them.
  int volume() const { return volume_; }
  bool muted() const { return muted_; }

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
  const std::vector<int64_t>& presentIntervalsNs() const { return presents_.intervalsNs; }

 private:
  using Clock = HostClock;
  void openWindow();
  void closeWindow();
  // Handles pending events; false when Esc (or close, or Ctrl-C) has been pressed. In text mode
  // the keys' DOS codes are queued for readTextKey (Esc among them) and nothing ends.
  bool handleEvents(int timeoutMs, bool textMode = false);
  bool waitRetraceInStep(const Vga& vga);
  bool waitRetraceByDeadline(const Vga& vga);
  // Shows the frame buffer: converted when it changed, drawn when it changed or `always`.
  void present(const Vga& vga, bool always);
  void presentText(const TextScreen& screen, bool always);
  void draw(const WindowPicture& picture);
  // Saves what the window shows (text mode, or the frame buffer with its palette); returns the
  // title's note.
  std::string saveShown(bool crisp);
  void setPaused(bool paused);
  void updateTitle();
  // A key press's action; false when it is the program's key (text mode) instead.
  bool act(const SDL_KeyboardEvent& key, bool textMode);
  void setVolume(int percent, bool muted);
  // The pointer: shown while it moves in a window, hidden two seconds after and in full screen.
  void updatePointer();
  // The overlay's lines now; true when they changed since last drawn (its texture redrawn).
  bool updateOverlay();
  void rememberWindow();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  WindowPicture frame_{ScreenWidth, ScreenHeight};
  WindowPicture text_{TextPixelWidth, TextPixelHeight};
  Fullscreen fullscreen_;
  WindowTitle title_;
  WindowOverlay overlay_;
  std::vector<OverlayLine> overlayLines_;
  OverlayPixels overlayPixels_{};
  SDL_Texture* overlayTexture_ = nullptr;
  WindowSettings settings_;  // as read, then as the window left them
  int scaleChosen_ = 1;
  int volume_ = 100;
  bool muted_ = false;
  bool pointerShown_ = true;
  HostClock::time_point pointerMoved_{};
  std::atomic<bool> paused_{false};
  AudioOutput sound_;  // runs the audio source while not paused
  const Vga* lastVga_ = nullptr;
  const TextScreen* lastText_ = nullptr;  // set while text mode is shown
  bool escape_ = false;
  std::deque<int> keys_;  // text mode: keys pressed, not read yet
  bool closed_ = false;
  bool redraw_ = true;  // the window needs drawing even if the picture did not change
  std::array<uint8_t, ScreenWidth * ScreenHeight> shown_{};
  std::array<uint8_t, 256 * 3> shownDac_{};
  std::array<uint8_t, TextPixelWidth * TextPixelHeight> textPixels_{}, shownText_{};
  Clock::time_point textEpoch_ = Clock::now();  // the text mode's blinking counts from here

  // Pacing: in step with the display (vsync_) or by deadline; the presents' intervals.
  bool vsync_ = false;
  StepPacer step_;
  DeadlinePacer deadline_;
  PresentLog presents_;
};

}  // namespace kv
