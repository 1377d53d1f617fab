/*
 * Switches the window between windowed and full screen. SDL's own desktop full screen is used
 * wherever a window manager can carry it out. On bare X the window is instead stripped of borders
 * and stretched over its display, and its earlier place is kept in Fullscreen so the next toggle
 * can put it back.
 */
#include "host/sdl/fullscreen.h"

#include <algorithm>
#include <string_view>

namespace kv {

namespace {
// A window manager draws borders on X; on other video drivers SDL sees to full screen itself.
bool windowManaged(SDL_Window* window) {
  int top = 0, left = 0, bottom = 0, right = 0;
  const char* driver = SDL_GetCurrentVideoDriver();
  // An unknown driver counts as managed. On x11 it counts only when the border query succeeds and
  // reports some border.
  return !driver || std::string_view(driver) != "x11" ||
         (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 &&
          top + left + bottom + right > 0);
}
}  // namespace

void toggleFullscreen(SDL_Window* window, Fullscreen& state) {
  // By-hand full screen is checked first, since SDL's flag is never set for it; border, size and
  // position come back from the saved place.
  if (state.byHand) {
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowSize(window, state.windowed.w, state.windowed.h);
    SDL_SetWindowPosition(window, state.windowed.x, state.windowed.y);
    state.byHand = false;
  } else if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
    SDL_SetWindowFullscreen(window, 0);
  } else if (windowManaged(window)) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    // The place is saved before the window is enlarged, so that leaving restores it.
    SDL_GetWindowPosition(window, &state.windowed.x, &state.windowed.y);
    SDL_GetWindowSize(window, &state.windowed.w, &state.windowed.h);
    SDL_Rect display{0, 0, 0, 0};
    // A failed index lookup gives a negative value; it falls back to display 0.
    SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &display);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, display.x, display.y);
    SDL_SetWindowSize(window, display.w, display.h);
    state.byHand = true;
  }
}

bool isFullscreen(SDL_Window* window, const Fullscreen& state) {
  return window && (state.byHand || (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP));
}

}  // namespace kv
