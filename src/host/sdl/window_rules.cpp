/*
 * Maps key presses to window actions through an ordered table, and picks the window's scale from a
 * request and the usable display size.
 */
#include "host/sdl/window_rules.h"

#include <algorithm>
#include <array>

#include "host/sdl/window_picture.h"

namespace kv {

namespace {

struct KeyRule {
  SDL_Keycode key;
  Uint16 modifiers;  // any of these must be held; 0: none needed
  WindowAction action;
  bool showOnly;  // a key the program reads at its questions
};
// The first matching rule wins, and a rule needing no modifiers matches any held ones, so
// Shift+F12 has to come before plain F12.
constexpr std::array<KeyRule, 18> KeyRules = {{
    {SDLK_ESCAPE, 0, WindowAction::End, true},
    {SDLK_RETURN, KMOD_ALT, WindowAction::ToggleFullscreen, false},
    {SDLK_F11, 0, WindowAction::ToggleFullscreen, false},
    {SDLK_F12, KMOD_SHIFT, WindowAction::CrispScreenshot, false},  // before plain F12
    {SDLK_F12, 0, WindowAction::Screenshot, false},
    {SDLK_F5, KMOD_CTRL, WindowAction::Screenshot, false},
    {SDLK_PAUSE, 0, WindowAction::Pause, false},
    {SDLK_F1, 0, WindowAction::Help, false},
    {SDLK_q, KMOD_CTRL, WindowAction::Quit, false},
    {SDLK_p, 0, WindowAction::Pause, true},
    {SDLK_SPACE, 0, WindowAction::Pause, true},
    {SDLK_m, 0, WindowAction::Mute, true},
    {SDLK_f, 0, WindowAction::ToggleFullscreen, true},
    {SDLK_PLUS, 0, WindowAction::VolumeUp, true},
    {SDLK_EQUALS, 0, WindowAction::VolumeUp, true},  // + without Shift on many layouts
    {SDLK_KP_PLUS, 0, WindowAction::VolumeUp, true},
    {SDLK_MINUS, 0, WindowAction::VolumeDown, true},
    {SDLK_KP_MINUS, 0, WindowAction::VolumeDown, true},
}};

}  // namespace

WindowAction windowAction(SDL_Keycode key, Uint16 modifiers, KeyMoment moment) {
  for (const KeyRule& rule : KeyRules)
    if (rule.key == key && (rule.modifiers == 0 || (modifiers & rule.modifiers))) {
      // A show-only key at a question gives None; no later rule is tried, so Esc at a question
      // does nothing here.
      if (rule.showOnly && moment == KeyMoment::Question) return WindowAction::None;
      return rule.action;
    }
  return WindowAction::None;
}

WindowScale windowScale(int requested, int usableWidth, int usableHeight) {
  // The largest whole multiple of 320x240 that fits, and at least 1.
  int fits = std::max(1, std::min(usableWidth / AspectWidth, usableHeight / AspectHeight));
  if (requested <= 0)
    return {
        // With no request, the scale fills about four fifths of the display, from 1 to 4; for
        // example, 1920x1040 gives min(4, 3) = 3.
        std::clamp(std::min(usableWidth * 4 / 5 / AspectWidth, usableHeight * 4 / 5 / AspectHeight),
                   1, 4),
        {}};
  if (requested <= fits) return {requested, {}};
  // A request that is too large falls back to the largest scale that fits, with a line saying so.
  return {fits, "--scale " + std::to_string(requested) + " does not fit the display (" +
                    std::to_string(usableWidth) + "x" + std::to_string(usableHeight) +
                    "); using --scale " + std::to_string(fits)};
}

}  // namespace kv
