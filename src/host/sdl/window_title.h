// The window's title: its name, then for a few seconds a note (a screenshot saved), and while the
// machine is paused, how to resume. Set only when it changes.
// Thread rules: foreground only.
#pragma once
#include <SDL.h>

#include <chrono>
#include <string>

namespace kv {

constexpr char WindowName[] = "Kelvado";

struct WindowTitle {
  using Clock = std::chrono::steady_clock;
  static constexpr auto NoteDuration = std::chrono::seconds(3);
  std::string note;
  Clock::time_point noteUntil{};
  std::string shown;  // the title the window has

  // Shows `text` after the name for NoteDuration from `now`.
  void setNote(std::string text, Clock::time_point now);
  // The title as it reads at `now` (a note past its time is dropped).
  std::string text(bool paused, Clock::time_point now);
  // Gives the window that title, when it has another.
  void update(SDL_Window* window, bool paused, Clock::time_point now);
};

}  // namespace kv
