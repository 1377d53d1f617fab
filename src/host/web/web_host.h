// The web back end: the show in a canvas, the sound through Web Audio, the questions on the page.
// The program runs in a worker (web/machine-worker.js), on one clock for pictures and music:
// each retrace produces one retrace's worth of sound in lockstep (48000 / 70 frames, the
// remainder carried), so host frame s of the sound and frame n of the show are the machine's
// times s / 48000 and n / 70 s. Real time: the sound goes to the page's audio output, and the
// retrace waits (through Asyncify) until the worker lets the machine run on, a little ahead of
// what is heard; then the frame is handed over, palette-converted to RGBA, and the page shows
// each frame when its time is heard. Fast: virtual time as in the headless host (the sound
// produced and counted but not played), yielding to the worker's events about 60 times a second.
// The worker side of every call is web/machine-worker.js (Module.webHost).
// Thread rules: one thread (the worker's); the page's keys reach the program only at the waits.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

namespace kv {

class WebHost : public Host {
 public:
  // `options.headless` selects fast (virtual) time.
  explicit WebHost(HostOptions options);
  void start(Pc& pc, AudioSource audio) override;
  void stop() override;
  bool waitRetrace(const Vga& vga) override;
  uint64_t audioFramesProduced() const { return audioFrames_; }
  // Called at every retrace before the page's turn: the web entry looks at the show there (to
  // tell the page which text page it composed) without the program knowing of the page.
  void watchRetraces(std::function<void()> watcher) { watcher_ = std::move(watcher); }

 private:
  void produceAudio(size_t frames);
  void present(const Vga& vga);

  bool fast_;
  std::function<void()> watcher_;
  double lastYieldMs_ = 0;
  uint64_t audioFrames_ = 0;
  LockstepAudio lockstep_;
  std::vector<int16_t> audioBuffer_;
  std::vector<uint8_t> rgba_;
  bool shownAny_ = false;
  std::array<uint8_t, ScreenWidth * ScreenHeight> shown_{};
  std::array<uint8_t, 256 * 3> shownDac_{};
};

// The end screen for the page: the text buffer's rows 0..cursorRow-1, 80 cells each, as UTF-8
// characters (rows ended by '\n') and one attribute byte per cell.
struct EndScreenCells {
  std::string text;
  std::vector<uint8_t> attributes;
};
EndScreenCells endScreenCells(const Vga& vga);

}  // namespace kv
