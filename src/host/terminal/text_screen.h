// The text screen on a terminal: the console of the intro's two questions and the end screen drawn
// from the text buffer (code page 437 as UTF-8, attributes as ANSI colours on a terminal, plain
// text otherwise).
// Thread rules: foreground.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/terminal/key_reader.h"
#include "machine/dos.h"

namespace kv {

class TerminalConsole : public Console {
 public:
  // Key mode on inputFd when it is a terminal. Output to a terminal is written as it comes;
  // to a file or pipe the DOS line ending (CR LF) becomes LF, as the rest of the output has.
  TerminalConsole(int inputFd = 0, std::FILE* output = stdout);
  ~TerminalConsole() override;
  void write(std::string_view text) override;
  // A key without echo; Ctrl-C (and the other interrupts) give Esc (1Bh), a key without a
  // character (an arrow, a function key) gives 00h as DOS does, end of input gives EndOfInput.
  int readKey() override;
  // The errno of the first write that failed, 0 when none did.
  int writeError() const { return writeError_; }

 private:
  KeyReader keys_;
  std::FILE* output_;
  bool outputIsTerminal_;
  int writeError_ = 0;
};

// How the end screen is drawn: clear the screen first, and colours for the attributes.
struct ScreenStyle {
  bool clear = false;
  bool colour = false;
};
// For output to fd: plain text unless it is a terminal; no colours with NO_COLOR set (not empty)
// and neither clearing nor colours with TERM=dumb.
ScreenStyle screenStyleFor(int fd);

// The text buffer's rows 0..cursorRow-1 as the screen shows them, the cursor left on cursorRow.
std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, ScreenStyle style);
// ansi: clear and colours, as a colour terminal shows it.
std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, bool ansi);
// One code page 437 character as UTF-8.
std::string_view cp437ToUtf8(uint8_t c);

}  // namespace kv
