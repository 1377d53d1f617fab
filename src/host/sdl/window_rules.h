// What the window's keys do, and how large the window may be: small rules of the windowed back
// end, kept apart from SDL's event loop so that they can be checked on their own.
#pragma once
#include <SDL.h>

#include <string>

namespace kv {

enum class WindowAction {
  None,
  End,
  ToggleFullscreen,
  Screenshot,
  CrispScreenshot,
  Pause,
  Help,
  Mute,
  VolumeUp,
  VolumeDown,
  Quit
};

// When a key is pressed: at the program's questions (text mode), where the keys a PC keyboard
// sends as an answer go to the program, or during the show.
enum class KeyMoment { Question, Show };

// The action of a key press in the window. Always the window's: F1 (the keys' help), F11 and
// Alt+Enter (full screen), F12 and Ctrl+F5 (the emulators' key) save a screenshot as the PC has
// it (paletted, its own size), Shift+F12 as the window shows it (4:3, crisp pixels), Pause
// freezes and resumes, Ctrl+Q quits to the end screen. During the show also Esc (ends it), p and
// Space (pause), m (mute), + and - (volume) and f (full screen), the page's keys; at a question
// those are the program's answers (None).
WindowAction windowAction(SDL_Keycode key, Uint16 modifiers, KeyMoment moment);

struct WindowScale {
  int scale;
  std::string note;  // why the scale asked for was reduced; empty when it was not
};

// The window's scale (a multiple of 320x240): `requested` (0: a size that suits the display,
// about 4/5 of it, at most 4), reduced to what fits in the usable area of the display.
WindowScale windowScale(int requested, int usableWidth, int usableHeight);

}  // namespace kv
