/*
 * Routes DOS console output and key reads through a TextScreen that SdlHost shows in the window,
 * and sends user lines either over the picture or onto that screen.
 */
#include "host/sdl/window_console.h"

namespace kv {

void WindowConsole::write(std::string_view text) {
  screen_.write(text);
  shown_ = true;
  host_.showText(screen_);
}

void WindowConsole::say(const std::string& line) {
  if (host_.showingFrames()) {
    host_.notice(line);
    return;
  }
  screen_.write("kelvado: " + line + "\r\n");
  // Before anything has been shown, lines only pile up on the screen and appear above the first
  // question once write shows it.
  if (shown_) host_.showText(screen_);
}

int WindowConsole::readKey() {
  int key = host_.readTextKey(screen_);
  return key == SdlHost::WindowClosed ? 0x1B : key;
}

void WindowConsole::holdEndScreen(const Vga& vga, const std::vector<std::string>& lines) {
  screen_.load(vga);
  shown_ = true;
  for (const std::string& line : lines) screen_.write(line + "\r\n");
  // After a close there is no key to wait for.
  if (host_.closed()) return;
  host_.readTextKey(screen_);
}

}  // namespace kv
