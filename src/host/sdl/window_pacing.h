// The window's two ways of pacing the program's 70 frames a second, and the log of presents.
// In step: presents wait for the display's refresh, and each refresh shows the newest frame due
// (frame_pacing.h); this follows the refresh's time and period by the host clock. By deadline
// (a display that does not wait, such as Xvfb): the next 1/70 s deadline of the host clock.
// The window's loops call these between its events and presents.
// Thread rules: foreground only.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "host/host.h"
#include "host/sdl/frame_pacing.h"

namespace kv {

using HostClock = std::chrono::steady_clock;
constexpr auto FramePeriod = std::chrono::nanoseconds(NanosecondsPerSecond / FramesPerSecond);

inline int64_t nanoseconds(HostClock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Frames at 1/70 s deadlines; a run that fell far behind (a stall) is not made to race.
struct DeadlinePacer {
  static constexpr int MaxFramesBehind = 6;
  HostClock::time_point deadline{};

  // From `now` on (the window opened, a pause ended): the time before is not made up for.
  void restart(HostClock::time_point now) { deadline = now; }
  // Moves to the next frame's deadline (to `now` when far behind it).
  void next(HostClock::time_point now);
};

// Frames in step with the display's refreshes.
struct StepPacer {
  RefreshPacer pacer{FramesPerSecond};
  uint64_t framesDrawn = 0;
  bool reanchor = true;  // the next refresh shows the frame drawn last (start, after a pause)
  HostClock::time_point lastRefresh{};
  int64_t refreshNs = 0;

  // Takes the refresh period and the time of a refresh from the display (vsync_probe.h).
  void start(int64_t periodNs, HostClock::time_point refresh);
  // True: the program draws its next frame first. False: frame `drawn` is to be shown at the
  // refresh coming after `now`.
  bool drawNext(HostClock::time_point now, uint64_t drawn);
  // A present made in step came back at `shown` (after the refresh): the refresh period is
  // followed slowly, from each interval that is a single period.
  void presented(HostClock::time_point shown);
};

// The time between presents, the last 4096 at most (for the benchmark).
struct PresentLog {
  static constexpr size_t MaxIntervals = 4096;
  HostClock::time_point last{};
  std::vector<int64_t> intervalsNs;

  void presented(HostClock::time_point now);
};

}  // namespace kv
