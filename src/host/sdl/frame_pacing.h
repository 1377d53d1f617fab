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

}  // namespace kv
