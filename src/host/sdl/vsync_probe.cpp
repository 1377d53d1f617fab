/*
 * Decides whether the renderer's presents really wait for the display's refresh. It gives up at
 * once when the renderer lacks vsync or the display tells no positive rate. Otherwise it presents
 * ten black frames, drops the first two intervals, takes the median of the remaining eight, and
 * accepts it only within 15% of the nominal period.
 */
#include "host/sdl/vsync_probe.h"

#include <algorithm>
#include <vector>

namespace kv {

namespace {
constexpr int ProbeFrames = 10;
constexpr int FirstTimed = 2;  // the first presents may not wait
}  // namespace

VsyncProbe probeVsync(SDL_Window* window, SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  SDL_DisplayMode mode{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_PRESENTVSYNC) ||
      SDL_GetWindowDisplayMode(window, &mode) != 0 || mode.refresh_rate <= 0)
    return {};
  std::vector<int64_t> intervals;
  auto last = HostClock::now();
  for (int i = 0; i < ProbeFrames; ++i) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    auto now = HostClock::now();
    if (i >= FirstTimed) intervals.push_back(nanoseconds(now - last));
    last = now;
  }
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  const int64_t median = intervals[intervals.size() / 2];
  const int64_t nominal = NanosecondsPerSecond / mode.refresh_rate;
  // For example, at 60 Hz the nominal period is 16,666,666 ns, so the median must lie between
  // 14,166,666 and 19,166,666 ns.
  if (median < nominal * 85 / 100 || median > nominal * 115 / 100) return {};
  // lastPresent is when the last blank present returned, a refresh time that step pacing can
  // anchor on.
  return {.inStep = true, .refreshNs = median, .lastPresent = last};
}

}  // namespace kv
