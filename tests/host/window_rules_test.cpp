// The window's rules apart from SDL's window: what each key does, and the scale a display allows.
#include "host/sdl/window_rules.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(WindowKeys, EachKeyAndItsModifiers) {
  struct Case {
    SDL_Keycode key;
    Uint16 modifiers;
    WindowAction action;
  };
  const Case cases[] = {
      {SDLK_ESCAPE, 0, WindowAction::End},
      {SDLK_RETURN, KMOD_LALT, WindowAction::ToggleFullscreen},
      {SDLK_RETURN, KMOD_RALT, WindowAction::ToggleFullscreen},
      {SDLK_RETURN, 0, WindowAction::None},
      {SDLK_F12, 0, WindowAction::Screenshot},
      {SDLK_F5, KMOD_LCTRL, WindowAction::Screenshot},
      {SDLK_F5, KMOD_RCTRL, WindowAction::Screenshot},
      {SDLK_F5, 0, WindowAction::None},
      {SDLK_PAUSE, 0, WindowAction::Pause},
      {SDLK_p, 0, WindowAction::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowAction(c.key, c.modifiers), c.action)
        << SDL_GetKeyName(c.key) << " " << c.modifiers;
}

TEST(WindowScale, AskedScaleIsLimitedToTheDisplayWithANote) {
  struct Case {
    int requested, width, height;
    int scale;
    bool note;
  };
  const Case cases[] = {
      {0, 1920, 1080, 3, false},                          // chosen: about 4/5 of the display
      {0, 3840, 2160, 4, false},                          // chosen: at most 4
      {0, 640, 480, 1, false},                            // chosen: at least 1
      {4, 1920, 1080, 4, false},                          // 1280x960 fits
      {5, 1920, 1080, 4, true},                           // 1600x1200 does not
      {16, 1024, 768, 3, true},  {2, 300, 200, 1, true},  // even 1 does not fit: 1 all the same
  };
  for (const Case& c : cases) {
    WindowScale s = windowScale(c.requested, c.width, c.height);
    EXPECT_EQ(s.scale, c.scale) << c.requested << " on " << c.width << "x" << c.height;
    EXPECT_EQ(!s.note.empty(), c.note) << s.note;
  }
  EXPECT_EQ(windowScale(5, 1920, 1080).note,
            "--scale 5 does not fit the display (1920x1080); using --scale 4");
}

}  // namespace
}  // namespace kv
