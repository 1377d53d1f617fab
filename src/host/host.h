// What the three hosts (the SDL window, headless, the web page) share: the options users give,
// frame capture, the --frames limit, and Ctrl-C / window close arriving as Esc.
// Thread rules: foreground only, except the audio source, which the host calls from its audio
// thread (the window) or from the foreground between frames (headless, the web page).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/host_audio_rate.h"
#include "machine/pc.h"
#include "machine/vga.h"

namespace kv {

struct HostOptions {
  bool headless = false;
  uint64_t frames = 0;  // Esc once the show has drawn this frame; 0: no limit
  std::string captureDir;
  bool fullscreen = false;
  int scale = 0;  // window size as a multiple of 320x240; 0: a size that suits the display
  std::string settingsFile;   // where the window keeps its size and volume; empty: nowhere
  std::string screenshotDir;  // where screenshots go; empty: the current folder
};

constexpr int FramesPerSecond = 70;

// Sound in lockstep with the frames (headless, the web page run fast): the host frames that go
// with each retrace, 48000 / 70, the remainder carried so that no time is lost.
class LockstepAudio {
 public:
  size_t framesForRetrace() {
    remainder_ += HostAudioRateHz;
    size_t frames = remainder_ / FramesPerSecond;
    remainder_ %= FramesPerSecond;
    return frames;
  }

 private:
  uint32_t remainder_ = 0;  // in 1/70 host frames
};

// Fills `frames` host-rate stereo frames (interleaved int16), running the card and the timer
// interrupts that fall in that time.
using AudioSource = std::function<void(int16_t* stereo, size_t frames)>;

class Host : public RetraceSource {
 public:
  explicit Host(HostOptions options) : options_(std::move(options)) {}
  // Connects the host to the machine it shows and the sound it plays; starts audio output.
  virtual void start(Pc& pc, AudioSource audio) {
    pc_ = &pc;
    audio_ = std::move(audio);
  }
  // Stops audio output and closes the window.
  virtual void stop() {}
  // Told of every frame the show has drawn (for --video), as the next one is requested.
  std::function<void(const Vga& vga)> onFrame;
  // Asked at every frame; true ends the run as Esc does (a recording whose writes failed).
  std::function<bool()> stopWhen;
  // The capture error, if writing a frame failed (the run then ends as if Esc was pressed).
  const std::string& error() const { return error_; }
  // Takes the host's lines meant for the user (no audio device, a screenshot not saved); unset,
  // they go to standard error.
  std::function<void(const std::string& line)> say;

 protected:
  void tell(const std::string& line);
  // Called as a new pulse is requested: the frame buffer holds the last frame drawn. Saves it
  // under --capture, and presses Esc (returning false) once the --frames limit is reached, Ctrl-C
  // came, or stopWhen says so.
  bool beforeRetrace(const Vga& vga);
  void pressEscape();

  HostOptions options_;
  Pc* pc_ = nullptr;
  AudioSource audio_;
  std::string error_;
};

std::string captureFileName(const std::string& dir, uint64_t frame);

}  // namespace kv
