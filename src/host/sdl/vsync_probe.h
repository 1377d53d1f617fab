// Whether the window's presents wait for the display's refresh. Some renderers say they do and
// do not (a virtual display such as Xvfb has no refresh, and tells no rate): presents count as in
// step only when the display tells its rate and a few blank presents really come that far apart.
// Thread rules: foreground only (the window's renderer).
#pragma once
#include <SDL.h>

#include <cstdint>

#include "host/sdl/window_pacing.h"

namespace kv {

struct VsyncProbe {
  bool inStep = false;
  int64_t refreshNs = 0;  // the refresh period measured (the presents' median interval)
  HostClock::time_point lastPresent{};  // when the last blank present came back
};

// Presents a few blank frames in the window and times them.
VsyncProbe probeVsync(SDL_Window* window, SDL_Renderer* renderer);

}  // namespace kv
