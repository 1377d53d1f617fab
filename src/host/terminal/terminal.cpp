#include "host/terminal/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "output/output_file.h"

namespace kv {

// ---- Keys ----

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
  constexpr int functionCodes[20] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                     23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int f = 0; f < 20; ++f)
    keys[functionCodes[f]] = {KeyKind::Function, 0, static_cast<uint8_t>(f + 1)};
  return keys;
}();

// The key named by the last byte of "Esc [ ... X" or "Esc O X" (xterm, VT100 application mode).
Key letterKey(int final) {
  switch (final) {
    case 'A': return {KeyKind::Up};
    case 'B': return {KeyKind::Down};
    case 'C': return {KeyKind::Right};
    case 'D': return {KeyKind::Left};
    case 'H': return {KeyKind::Home};
    case 'F': return {KeyKind::End};
    case 'P': case 'Q': case 'R': case 'S':
      return {KeyKind::Function, 0, static_cast<uint8_t>(final - 'P' + 1)};
    default: return {KeyKind::Other};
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
  constexpr int wait = EscapeSequenceTimeoutMs;
  int b = nextByte(wait);
  if (b < 0) return {KeyKind::Escape};
  if (b == 0x1B) {  // Esc Esc: two presses
    pushedBack_ = b;
    return {KeyKind::Escape};
  }
  if (b == 'O') {
    int c = nextByte(wait);
    return c < 0 ? Key{KeyKind::Other} : letterKey(c);
  }
  if (b != '[') return {KeyKind::Other};  // Alt with a key
  int c = nextByte(wait);
  if (c == '[') {  // the Linux console's F1..F5: Esc [ [ A..E
    int d = nextByte(wait);
    return d >= 'A' && d <= 'E' ? Key{KeyKind::Function, 0, static_cast<uint8_t>(d - 'A' + 1)}
                                : Key{KeyKind::Other};
  }
  // Parameter and intermediate bytes (20h..3Fh), then the final byte (40h..7Eh).
  int number = 0;
  bool firstParameter = true;
  for (int length = 0; c >= 0x20 && c <= 0x3F && length < 32; ++length) {
    if (c == ';') firstParameter = false;
    else if (firstParameter && c >= '0' && c <= '9' && number < 1000) number = number * 10 + c - '0';
    c = nextByte(wait);
  }
  if (c < 0x40 || c > 0x7E) return {KeyKind::Other};
  if (c == '~') return number < static_cast<int>(TildeKeys.size()) ? TildeKeys[number] : Key{KeyKind::Other};
  return letterKey(c);
}

// ---- The terminal's mode and signals ----

namespace {

// The terminal as found and in key mode, kept where the signal handlers can reach it.
struct TerminalState {
  int fd = -1;
  termios found{};
  termios keyMode{};
  std::atomic<bool> saved{false};      // `found` holds the settings as found
  std::atomic<bool> wanted{false};     // the program wants key mode (until restoreTerminal)
  std::atomic<bool> inKeyMode{false};  // key mode is set now
};
TerminalState& terminalState() {
  static TerminalState s;
  return s;
}

// Puts back the settings as found; the mode can be entered again on resume.
void leaveKeyMode(bool dropInput) {
  TerminalState& s = terminalState();
  if (!s.saved.load() || !s.inKeyMode.exchange(false)) return;
  if (dropInput) tcflush(s.fd, TCIFLUSH);
  tcsetattr(s.fd, TCSANOW, &s.found);
}

// Key mode again after a suspension, when the program still wants it and runs in the
// foreground (from the background the change would stop the process).
void reenterKeyMode() {
  TerminalState& s = terminalState();
  if (!s.saved.load() || !s.wanted.load() || s.inKeyMode.load() || tcgetpgrp(s.fd) != getpgrp())
    return;
  if (tcsetattr(s.fd, TCSANOW, &s.keyMode) == 0) s.inKeyMode.store(true);
}

void onInterrupt(int) { interruptRequested().store(true); }

void onSuspend(int) {
  int savedErrno = errno;
  leaveKeyMode(false);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction action {};
  action.sa_handler = onSuspend;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  reenterKeyMode();
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  reenterKeyMode();
  errno = savedErrno;
}

// The actions the fatal signals had before ours (the default, or a sanitizer's report), by
// signal number.
std::array<struct sigaction, 65>& previousActions() {
  static std::array<struct sigaction, 65> actions{};
  return actions;
}

// Restores the terminal, then hands the signal to the action it had before: it is delivered again
// as this handler returns, and ends the process as it would have.
void onFatal(int signal) {
  leaveKeyMode(true);
  removeTemporaryOutputs();
  sigaction(signal, &previousActions()[signal], nullptr);
  raise(signal);
}

// Installs `handler` for `signal`, unless the signal was ignored when the program started (nohup,
// a background job of a shell without job control): that choice is the user's.
void handle(int signal, void (*handler)(int)) {
  struct sigaction action {}, previous {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns at once
  if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  if (signal < static_cast<int>(previousActions().size())) previousActions()[signal] = previous;
  sigaction(signal, &action, nullptr);
}

constexpr int InterruptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Signals whose default action ends the process.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGSYS,
                                SIGTRAP, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1,
                                SIGUSR2, SIGPOLL, SIGPWR};

}  // namespace

std::atomic<bool>& interruptRequested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void restoreTerminal() {
  terminalState().wanted.store(false);
  leaveKeyMode(true);
}

bool enterKeyMode(int fd) {
  installTerminalGuards();
  TerminalState& s = terminalState();
  if (!isatty(fd)) return false;
  if (!s.inKeyMode.load()) {  // the settings as found now are the ones to restore
    termios found{};
    if (tcgetattr(fd, &found) != 0) return false;
    s.saved.store(false);
    s.fd = fd;
    s.found = found;
    s.keyMode = found;
    s.keyMode.c_lflag &= ~(ICANON | ECHO);
    s.keyMode.c_cc[VMIN] = 1;
    s.keyMode.c_cc[VTIME] = 0;
    s.saved.store(true);
  }
  s.wanted.store(true);
  if (tcsetattr(s.fd, TCSANOW, &s.keyMode) != 0) return false;
  s.inKeyMode.store(true);
  return true;
}

void installTerminalGuards() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : InterruptSignals) handle(signal, onInterrupt);
    for (int signal : FatalSignals) handle(signal, onFatal);
    handle(SIGTSTP, onSuspend);
    handle(SIGCONT, onContinue);
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error
    std::signal(SIGXFSZ, SIG_IGN);  // so does a file over the size limit
    std::atexit(restoreTerminal);
  });
}

// ---- The intro's console ----

TerminalConsole::TerminalConsole(int inputFd, std::FILE* output)
    : keys_(inputFd), output_(output), outputIsTerminal_(isatty(fileno(output))) {
  installTerminalGuards();
  enterKeyMode(inputFd);
}

TerminalConsole::~TerminalConsole() { restoreTerminal(); }

void TerminalConsole::write(std::string_view text) {
  std::string lines;
  if (!outputIsTerminal_) {
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    text = lines;
  }
  errno = 0;
  if ((std::fwrite(text.data(), 1, text.size(), output_) != text.size() ||
       std::fflush(output_) != 0) &&
      !writeError_)
    writeError_ = errno ? errno : EIO;
}

int TerminalConsole::readKey() {
  for (;;) {
    if (interruptRequested().load()) return 0x1B;
    // A short wait, so that an interrupt taken by another thread is seen here too.
    Key key = keys_.read(100);
    switch (key.kind) {
      case KeyKind::None: continue;
      case KeyKind::EndOfInput: return EndOfInput;
      case KeyKind::Char: return key.ch;
      case KeyKind::Escape: return 0x1B;
      default: return 0x00;
    }
  }
}

// ---- The end screen ----

ScreenStyle screenStyleFor(int fd) {
  if (!isatty(fd)) return {};
  const char* term = std::getenv("TERM");
  if (term && std::strcmp(term, "dumb") == 0) return {};
  const char* noColour = std::getenv("NO_COLOR");
  return {true, !(noColour && *noColour)};
}

std::string_view cp437ToUtf8(uint8_t c) {
  static constexpr std::array<const char*, 256> table = {
      " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
      "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
      " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
      "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
      "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
      "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
      "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
      "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
      "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
      "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
      "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
      "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
      "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
      "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
      "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " "};
  return table[c];
}

std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, bool ansi) {
  return renderTextScreen(textBuffer, cursorRow, ScreenStyle{ansi, ansi});
}

std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, ScreenStyle style) {
  // VGA text attributes: low nibble foreground, bits 4-6 background; CGA order to ANSI order.
  static constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string out;
  if (style.clear) out += "\x1b[H\x1b[2J";
  for (int row = 0; row < cursorRow; ++row) {
    const uint8_t* cells = textBuffer + row * 160;
    int last = 79;
    while (last >= 0 && (cells[last * 2] == ' ' || cells[last * 2] == 0) &&
           ((cells[last * 2 + 1] >> 4) & 7) == 0)
      --last;
    int current = -1;
    for (int col = 0; col <= last; ++col) {
      uint8_t ch = cells[col * 2], attr = cells[col * 2 + 1];
      if (style.colour && attr != current) {
        int fg = attr & 7, bright = attr >> 3 & 1, bg = attr >> 4 & 7;
        out += "\x1b[0;" + std::string(bright ? "9" : "3") + std::to_string(ansiColour[fg]) +
               ";4" + std::to_string(ansiColour[bg]) + "m";
        current = attr;
      }
      out += cp437ToUtf8(ch);
    }
    if (style.colour && current != -1) out += "\x1b[0m";
    out += "\n";
  }
  return out;
}

}  // namespace kv
