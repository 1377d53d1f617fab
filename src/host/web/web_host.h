// The web back end: the show in a canvas, the sound through Web Audio, the questions on the page.
// Real time: each retrace tops up the page's audio queue from the audio clock, waits (through
// Asyncify) until the page's 70 Hz clock owes the next frame, then hands the frame over,
// palette-converted to RGBA. Fast: virtual time as in the headless host (one retrace's worth of
// sound in lockstep, produced and counted but not played), yielding to the page about 60 times
// a second so it stays responsive.
// The page side of every call is in web/page.js (Module.webHost).
// Thread rules: one thread; the page's keys reach the program only at the waits.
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
