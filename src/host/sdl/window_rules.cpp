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
};
constexpr std::array<KeyRule, 6> KeyRules = {{
    {SDLK_ESCAPE, 0, WindowAction::End},
    {SDLK_RETURN, KMOD_ALT, WindowAction::ToggleFullscreen},
    {SDLK_F12, KMOD_SHIFT, WindowAction::CrispScreenshot},  // before plain F12: the first match
    {SDLK_F12, 0, WindowAction::Screenshot},
    {SDLK_F5, KMOD_CTRL, WindowAction::Screenshot},
    {SDLK_PAUSE, 0, WindowAction::Pause},
}};

}  // namespace

WindowAction windowAction(SDL_Keycode key, Uint16 modifiers) {
  for (const KeyRule& rule : KeyRules)
    if (rule.key == key && (rule.modifiers == 0 || (modifiers & rule.modifiers)))
      return rule.action;
  return WindowAction::None;
}

WindowScale windowScale(int requested, int usableWidth, int usableHeight) {
  int fits = std::max(1, std::min(usableWidth / AspectWidth, usableHeight / AspectHeight));
  if (requested <= 0)
    return {
        std::clamp(std::min(usableWidth * 4 / 5 / AspectWidth, usableHeight * 4 / 5 / AspectHeight),
                   1, 4),
        {}};
  if (requested <= fits) return {requested, {}};
  return {fits, "--scale " + std::to_string(requested) + " does not fit the display (" +
                    std::to_string(usableWidth) + "x" + std::to_string(usableHeight) +
                    "); using --scale " + std::to_string(fits)};
}

}  // namespace kv
