// What the window's keys do, and how large the window may be: small rules of the windowed back
// end, kept apart from SDL's event loop so that they can be checked on their own.
#pragma once
#include <SDL.h>

#include <string>

namespace kv {

enum class WindowAction { None, End, ToggleFullscreen, Screenshot, CrispScreenshot, Pause };

// The action of a key press in the window: Esc ends, Alt+Enter toggles full screen, F12 and
// Ctrl+F5 (the emulators' key) save a screenshot as the PC has it (paletted, its own size),
// Shift+F12 as the window shows it (4:3, crisp pixels), Pause freezes and resumes.
WindowAction windowAction(SDL_Keycode key, Uint16 modifiers);

struct WindowScale {
  int scale;
  std::string note;  // why the scale asked for was reduced; empty when it was not
};

// The window's scale (a multiple of 320x240): `requested` (0: a size that suits the display,
// about 4/5 of it, at most 4), reduced to what fits in the usable area of the display.
WindowScale windowScale(int requested, int usableWidth, int usableHeight);

}  // namespace kv
