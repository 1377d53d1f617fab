// Full screen for the window. Through SDL it needs a window manager to carry it out; without one
// (a bare X server) the window is made borderless and as large as its display by hand, and put
// back afterwards.
// Thread rules: foreground only.
#pragma once
#include <SDL.h>

namespace kv {

struct Fullscreen {
  bool byHand = false;  // full screen made by hand (no window manager)
  SDL_Rect windowed{};  // the window's place before that
};

// Full screen when the window is not, back to a window when it is.
void toggleFullscreen(SDL_Window* window, Fullscreen& state);
// Whether the window is in full screen (either way); false without a window.
bool isFullscreen(SDL_Window* window, const Fullscreen& state);

}  // namespace kv
