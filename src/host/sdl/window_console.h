// The console of a PC without a terminal: DOS output and keys in the window's text mode. The two
// questions are written to the 80x25 screen and answered with keys pressed in the window; after
// the show the end screen the program left in the text buffer stays in the window, with the
// lines that would have gone to standard error below it, until a key or the window's close.
// Lines for the user (say) go where the user looks: before the show on the text screen, above
// the first question; during the show over the picture (a notice); at the end screen below it.
// Thread rules: foreground only.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host/sdl/sdl_host.h"
#include "host/sdl/text_mode.h"
#include "machine/dos.h"

namespace kv {

class WindowConsole : public Console {
 public:
  explicit WindowConsole(SdlHost& host) : host_(host) {}
  void write(std::string_view text) override;
  // A key pressed in the window; Esc (1Bh) once the window has been closed, as the show takes
  // a close.
  int readKey() override;
  // Shows the text buffer (the end screen) with `lines` written at its cursor, and waits for a
  // key or the window's close. Returns at once when the window has already been closed.
  void holdEndScreen(const Vga& vga, const std::vector<std::string>& lines);
  // A line for the user, shown where the window is at (on the text screen after "kelvado: ", as
  // on standard error).
  void say(const std::string& line);
  const TextScreen& screen() const { return screen_; }

 private:
  SdlHost& host_;
  TextScreen screen_;
  bool shown_ = false;  // the screen is in the window (a question asked, or the end screen)
};

}  // namespace kv
