// The terminal side of the host: the console of the two questions (keys one at a time, no echo,
// from a pipe when standard input is not a terminal) and the end screen drawn from the text
// buffer (code page 437 as UTF-8, attributes as ANSI colours on a terminal, plain text otherwise).
// The terminal's settings are restored on every way out: normal end, Ctrl-C, a crash signal.
// Thread rules: foreground; the signal handlers only restore the terminal and set a flag.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace kv {

// Set by SIGINT / SIGTERM / SIGHUP; the host turns it into Esc.
std::atomic<bool>& interruptRequested();

// Installs the signal handlers that restore the terminal (once per process).
void installTerminalGuards();
// Puts the terminal back as it was found (idempotent).
void restoreTerminal();

class TerminalConsole : public Console {
 public:
  TerminalConsole(int inputFd = 0, std::FILE* output = stdout);
  ~TerminalConsole() override;
  void write(std::string_view text) override;
  // A key without echo; Ctrl-C gives Esc (1Bh); end of input gives EndOfInput.
  int readKey() override;

 private:
  int inputFd_;
  std::FILE* output_;
  bool raw_ = false;
};

// The text buffer's rows 0..cursorRow-1 as the screen shows them, the cursor left on cursorRow.
// With ansi, attributes become colours and the screen is cleared first, as the mode set does.
std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, bool ansi);
// One code page 437 character as UTF-8.
std::string_view cp437ToUtf8(uint8_t c);

}  // namespace kv
