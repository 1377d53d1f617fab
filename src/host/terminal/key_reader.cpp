#include "host/terminal/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kv {

namespace {

// The keys named by "Esc [ n ~" (VT220 style) by n.
constexpr std::array<Key, 35> TildeKeys = [] {
  std::array<Key, 35> keys{};
  for (Key& k : keys) k.kind = KeyKind::Other;
  keys[1] = keys[7] = {KeyKind::Home};
  keys[2] = {KeyKind::Insert};
  keys[3] = {KeyKind::Delete};
  keys[4] = keys[8] = {KeyKind::End};
  keys[5] = {KeyKind::PageUp};
  keys[6] = {KeyKind::PageDown};
  // F1..F20 skip 16, 22, 27 and 30.
  constexpr int FunctionCodes[20] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                     23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int f = 0; f < 20; ++f)
    keys[FunctionCodes[f]] = {KeyKind::Function, 0, static_cast<uint8_t>(f + 1)};
  return keys;
}();

// The key named by the last byte of "Esc [ ... X" or "Esc O X" (xterm, VT100 application mode).
Key letterKey(int final) {
  switch (final) {
    case 'A':
      return {KeyKind::Up};
    case 'B':
      return {KeyKind::Down};
    case 'C':
      return {KeyKind::Right};
    case 'D':
      return {KeyKind::Left};
    case 'H':
      return {KeyKind::Home};
    case 'F':
      return {KeyKind::End};
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return {KeyKind::Function, 0, static_cast<uint8_t>(final - 'P' + 1)};
    default:
      return {KeyKind::Other};
  }
}

}  // namespace

int KeyReader::nextByte(int timeoutMs) {
  if (pushedBack_ >= 0) {
    int b = pushedBack_;
    pushedBack_ = -1;
    return b;
  }
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return -1;
  if (ready < 0) return -2;
  unsigned char c;
  ssize_t n = ::read(fd_, &c, 1);
  if (n == 1) return c;
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  return -2;
}

Key KeyReader::read(int timeoutMs) {
  int b = nextByte(timeoutMs);
  if (b == -1) return {KeyKind::None};
  if (b == -2) return {KeyKind::EndOfInput};
  if (b != 0x1B) return {KeyKind::Char, static_cast<uint8_t>(b)};
  return readSequence();
}

// After an Esc: the rest of its sequence, if one follows at once.
Key KeyReader::readSequence() {
  int b = nextByte(EscapeSequenceTimeoutMs);
  if (b < 0) return {KeyKind::Escape};
  if (b == 0x1B) {  // Esc Esc: two presses
    pushedBack_ = b;
    return {KeyKind::Escape};
  }
  if (b == 'O') {
    int c = nextByte(EscapeSequenceTimeoutMs);
    return c < 0 ? Key{KeyKind::Other} : letterKey(c);
  }
  if (b != '[') return {KeyKind::Other};  // Alt with a key
  int c = nextByte(EscapeSequenceTimeoutMs);
  if (c == '[') {  // the Linux console's F1..F5: Esc [ [ A..E
    int d = nextByte(EscapeSequenceTimeoutMs);
    return d >= 'A' && d <= 'E' ? Key{KeyKind::Function, 0, static_cast<uint8_t>(d - 'A' + 1)}
                                : Key{KeyKind::Other};
  }
  // Parameter and intermediate bytes (20h..3Fh), then the final byte (40h..7Eh).
  int number = 0;
  bool firstParameter = true;
  for (int length = 0; c >= 0x20 && c <= 0x3F && length < 32; ++length) {
    if (c == ';')
      firstParameter = false;
    else if (firstParameter && c >= '0' && c <= '9' && number < 1000)
      number = number * 10 + c - '0';
    c = nextByte(EscapeSequenceTimeoutMs);
  }
  if (c < 0x40 || c > 0x7E) return {KeyKind::Other};
  if (c == '~')
    return number < static_cast<int>(TildeKeys.size()) ? TildeKeys[number] : Key{KeyKind::Other};
  return letterKey(c);
}

}  // namespace kv
