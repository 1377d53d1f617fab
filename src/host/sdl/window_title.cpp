/*
 * Builds the title from the name, a note kept until noteUntil, and a pause hint. update compares
 * with the last title it set, so SDL_SetWindowTitle is called only when the text changes.
 */
#include "host/sdl/window_title.h"

namespace kv {

void WindowTitle::setNote(std::string text, Clock::time_point now) {
  note = std::move(text);
  noteUntil = now + NoteDuration;
}

std::string WindowTitle::text(bool paused, Clock::time_point now) {
  std::string title = WindowName;
  if (!note.empty() && now < noteUntil)
    title += " - " + note;
  else
    note.clear();
  if (paused) title += " - paused (Pause resumes)";
  return title;
}

void WindowTitle::update(SDL_Window* window, bool paused, Clock::time_point now) {
  std::string title = text(paused, now);
  if (title == shown) return;
  SDL_SetWindowTitle(window, title.c_str());
  shown = std::move(title);
}

}  // namespace kv
