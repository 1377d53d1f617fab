// The terminal side of the host, shared by the programs that run in a terminal:
// - keys: a reader that turns the bytes of one key press (a character, Esc, or the escape
//   sequence of an arrow, function, Home/End... key) into one Key;
// - the terminal's mode: keys one at a time without echo while a program runs, the settings as
//   found on every way out (normal end, Ctrl-C, Ctrl-\, a fatal signal), unread input dropped at
//   exit, and Ctrl-Z suspending with the terminal restored, back in key mode on resume;
// - the console of the intro's two questions and the end screen drawn from the text buffer (code
//   page 437 as UTF-8, attributes as ANSI colours on a terminal, plain text otherwise).
// Thread rules: foreground; the signal handlers only restore or re-enter the terminal's mode,
// remove temporary output files, and set the interrupt flag.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "machine/dos.h"

namespace kv {

// ---- Keys ----

enum class KeyKind : uint8_t {
  None,        // nothing came in time, or a signal interrupted the wait
  EndOfInput,  // the input has ended (or cannot be read)
  Char,        // a character: Key::ch holds its byte (Ctrl-letters included)
  Escape,      // a lone Esc
  Up, Down, Left, Right, Home, End, Insert, Delete, PageUp, PageDown,
  Function,    // F1..F20: Key::number
  Other,       // any other sequence (Alt+key, a modified key the table does not name)
};

struct Key {
  KeyKind kind = KeyKind::None;
  uint8_t ch = 0;      // KeyKind::Char
  uint8_t number = 0;  // KeyKind::Function
  bool operator==(const Key&) const = default;
};

// How long the rest of an escape sequence may take after its Esc; a lone Esc waits this long.
constexpr int EscapeSequenceTimeoutMs = 50;

// Reads keys from a file descriptor (a terminal or a pipe), one press at a time: the bytes of a
// CSI (Esc [) or SS3 (Esc O) sequence come back as one key, and no byte beyond the key is taken
// from the input.
class KeyReader {
 public:
  explicit KeyReader(int fd = 0) : fd_(fd) {}
  // Waits up to timeoutMs (negative: without limit) for the next key.
  Key read(int timeoutMs);

 private:
  // The next byte within timeoutMs: 0..255, or -1 (nothing came), -2 (end of input).
  int nextByte(int timeoutMs);
  Key readSequence();
  int fd_;
  int pushedBack_ = -1;
};

// ---- The terminal's mode and signals ----

// Set by SIGINT, SIGQUIT, SIGTERM and SIGHUP; the programs end as if Esc had been pressed.
std::atomic<bool>& interruptRequested();

// Installs the signal handlers (once per process): SIGINT, SIGQUIT, SIGTERM and SIGHUP set
// interruptRequested(); SIGTSTP restores the terminal and suspends, and the return (SIGCONT)
// re-enters key mode; fatal signals restore the terminal, remove temporary output files and end
// the process as the signal would; SIGPIPE is ignored (a closed pipe shows as a write error).
void installTerminalGuards();
// Puts the terminal into key mode: no line editing, no echo; Ctrl-C, Ctrl-Z and Ctrl-\ keep
// their signals. Keeps the settings as found for restoreTerminal(). False when fd is not a
// terminal.
bool enterKeyMode(int fd);
// Puts the terminal back as it was found and drops input not read yet (idempotent).
void restoreTerminal();

// ---- The intro's console and end screen ----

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
