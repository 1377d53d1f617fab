// The window's rules apart from SDL's window: what each key does, and the scale a display allows.
#include "host/sdl/window_rules.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(WindowKeys, HostKeysAlwaysTheShowsKeysOnlyOnceTheShowRuns) {
  constexpr auto Q = KeyMoment::Question;
  constexpr auto S = KeyMoment::Show;
  struct Case {
    SDL_Keycode key;
    Uint16 modifiers;
    KeyMoment moment;
    WindowAction action;
  };
  const Case cases[] = {
      // The host's at any moment: never an answer to a question.
      {SDLK_RETURN, KMOD_LALT, Q, WindowAction::ToggleFullscreen},
      {SDLK_RETURN, KMOD_RALT, S, WindowAction::ToggleFullscreen},
      {SDLK_F11, 0, Q, WindowAction::ToggleFullscreen},
      {SDLK_F1, 0, Q, WindowAction::Help},
      {SDLK_F1, 0, S, WindowAction::Help},
      {SDLK_PAUSE, 0, Q, WindowAction::Pause},
      {SDLK_q, KMOD_LCTRL, Q, WindowAction::Quit},
      {SDLK_q, KMOD_RCTRL, S, WindowAction::Quit},
      {SDLK_F12, 0, Q, WindowAction::Screenshot},
      {SDLK_F12, KMOD_LSHIFT, S, WindowAction::CrispScreenshot},
      {SDLK_F5, KMOD_LCTRL, S, WindowAction::Screenshot},
      {SDLK_F5, KMOD_RCTRL, Q, WindowAction::Screenshot},
      // The show's (the page's keys): at a question they are answers.
      {SDLK_ESCAPE, 0, S, WindowAction::End},
      {SDLK_ESCAPE, 0, Q, WindowAction::None},
      {SDLK_p, 0, S, WindowAction::Pause},
      {SDLK_p, 0, Q, WindowAction::None},
      {SDLK_SPACE, 0, S, WindowAction::Pause},
      {SDLK_m, 0, S, WindowAction::Mute},
      {SDLK_m, 0, Q, WindowAction::None},
      {SDLK_f, 0, S, WindowAction::ToggleFullscreen},
      {SDLK_f, 0, Q, WindowAction::None},
      {SDLK_PLUS, 0, S, WindowAction::VolumeUp},
      {SDLK_EQUALS, 0, S, WindowAction::VolumeUp},
      {SDLK_KP_PLUS, 0, S, WindowAction::VolumeUp},
      {SDLK_MINUS, 0, S, WindowAction::VolumeDown},
      {SDLK_KP_MINUS, 0, Q, WindowAction::None},
      // No one's: the program's keys at a question, nothing during the show.
      {SDLK_RETURN, 0, Q, WindowAction::None},
      {SDLK_F5, 0, S, WindowAction::None},
      {SDLK_q, 0, S, WindowAction::None},
      {SDLK_y, 0, Q, WindowAction::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowAction(c.key, c.modifiers, c.moment), c.action)
        << SDL_GetKeyName(c.key) << " " << c.modifiers << (c.moment == Q ? " question" : " show");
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
