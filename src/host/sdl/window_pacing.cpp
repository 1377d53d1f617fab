/*
 * Paces frames two ways: DeadlinePacer advances 1/70 s deadlines, and StepPacer maps the host
 * clock onto the display's refreshes for a RefreshPacer. Call start before drawNext; presented
 * then refines the refresh period. PresentLog records the intervals between presents.
 */
#include "host/sdl/window_pacing.h"

namespace kv {

void DeadlinePacer::next(HostClock::time_point now) {
  deadline += FramePeriod;
  // FramePeriod is about 14.29 ms, so a deadline more than about 85.7 ms behind jumps to now
  // instead of drawing the missed frames in a burst.
  if (now > deadline + MaxFramesBehind * FramePeriod) deadline = now;
}

void StepPacer::start(int64_t periodNs, HostClock::time_point refresh) {
  refreshNs = periodNs;
  lastRefresh = refresh;
  reanchor = true;
}

bool StepPacer::drawNext(HostClock::time_point now, uint64_t drawn) {
  auto nextRefresh = lastRefresh + std::chrono::nanoseconds(refreshNs);
  while (nextRefresh < now) nextRefresh += std::chrono::nanoseconds(refreshNs);
  const int64_t nextRefreshNs = nanoseconds(nextRefresh - HostClock::time_point{});
  if (reanchor) {
    // After start, the pacer is anchored once, on the first refresh it is asked about.
    pacer.anchor(nextRefreshNs, drawn);
    reanchor = false;
  }
  return pacer.drawNext(nextRefreshNs, drawn);
}

void StepPacer::presented(HostClock::time_point shown) {
  const int64_t interval = nanoseconds(shown - lastRefresh);
  if (interval > refreshNs * 3 / 4 && interval < refreshNs * 5 / 4)
    refreshNs += (interval - refreshNs) / 64;
  lastRefresh = shown;
}

void PresentLog::presented(HostClock::time_point now) {
  if (last != HostClock::time_point{}) {
    if (intervalsNs.size() >= MaxIntervals)
      intervalsNs.erase(intervalsNs.begin(), intervalsNs.begin() + MaxIntervals / 2);
    intervalsNs.push_back(nanoseconds(now - last));
  }
  last = now;
}

}  // namespace kv
