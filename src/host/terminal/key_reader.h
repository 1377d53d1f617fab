// Keys from a terminal or a pipe: a reader that turns the bytes of one key press (a character,
// Esc, or the escape sequence of an arrow, function, Home/End... key) into one Key.
// Thread rules: foreground.
#pragma once
#include <cstdint>

namespace kv {

enum class KeyKind : uint8_t {
  None,        // nothing came in time, or a signal interrupted the wait
  EndOfInput,  // the input has ended (or cannot be read)
  Char,        // a character: Key::ch holds its byte (Ctrl-letters included)
  Escape,      // a lone Esc
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  Insert,
  Delete,
  PageUp,
  PageDown,
  Function,  // F1..F20: Key::number
  Other,     // any other sequence (Alt+key, a modified key the table does not name)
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

}  // namespace kv
