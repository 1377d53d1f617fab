// Which program frame a display refresh shows, when the window is presented in step with the
// display (vsync). The program keeps its 70 frames a second in its own time; each refresh shows
// the newest program frame due by then. So a 70 Hz display shows every frame once, a 60 Hz one
// leaves out one frame in seven, evenly, and faster displays show each frame for one to three
// refreshes in an even pattern. Plain arithmetic, so that refresh sequences can be simulated.
// Thread rules: none (pure).
#pragma once
#include <cstdint>

namespace kv {

constexpr int64_t NanosecondsPerSecond = 1'000'000'000;

// The program frame due at `sinceFirstNs` after frame 0 was due, at `framesPerSecond`. A frame
// counts as due half a frame early: refreshes at or near the program's own rate then fall in the
// middle of a frame, away from the boundary where timing noise would flip between two frames.
constexpr uint64_t frameForRefresh(int64_t sinceFirstNs, int framesPerSecond) {
  if (sinceFirstNs < 0) return 0;
  const int64_t t = sinceFirstNs + NanosecondsPerSecond / (2 * framesPerSecond);
  // Whole seconds apart from the rest, so that no product overflows in a long run.
  return uint64_t(t / NanosecondsPerSecond) * uint64_t(framesPerSecond) +
         uint64_t(t % NanosecondsPerSecond * framesPerSecond / NanosecondsPerSecond);
}

// The host's side of presenting in step: told the time of the coming refresh, it says whether the
// frame drawn last is the one to show at it, or the program is to draw its next frame first.
// Times are in nanoseconds on any one clock.
class RefreshPacer {
 public:
  // Behind by more frames than this (a stall, a pause), the program is not made to catch up: the
  // frame drawn last is shown and the count goes on from there.
  static constexpr uint64_t MaxFramesBehind = 6;

  // Frame `drawn` is the one due at the refresh at `refreshNs` (the first frame, after a pause).
  void anchor(int64_t refreshNs, uint64_t drawn) {
    firstDueNs_ = refreshNs - int64_t(drawn) * NanosecondsPerSecond / framesPerSecond_;
  }
  // True: draw the next frame first. False: show frame `drawn` at this refresh.
  bool drawNext(int64_t refreshNs, uint64_t drawn) {
    const uint64_t due = frameForRefresh(refreshNs - firstDueNs_, framesPerSecond_);
    if (due > drawn + MaxFramesBehind) {
      anchor(refreshNs, drawn);
      return false;
    }
    return due > drawn;
  }
  explicit RefreshPacer(int framesPerSecond) : framesPerSecond_(framesPerSecond) {}

 private:
  int framesPerSecond_;
  int64_t firstDueNs_ = 0;
};

}  // namespace kv
