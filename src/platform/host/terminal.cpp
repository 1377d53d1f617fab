#include "platform/host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace kv {

namespace {

// The terminal as found, kept where a signal handler can reach it.
struct SavedTerminal {
  termios settings{};
  std::atomic<bool> saved{false};
  std::atomic<bool> changed{false};
};
SavedTerminal& savedTerminal() {
  static SavedTerminal s;
  return s;
}

void onInterrupt(int) {
  interruptRequested().store(true);
}

void onCrash(int signal) {
  restoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

std::atomic<bool>& interruptRequested() {
  static std::atomic<bool> flag{false};
  return flag;
}

void restoreTerminal() {
  SavedTerminal& s = savedTerminal();
  if (s.saved.load() && s.changed.exchange(false)) tcsetattr(0, TCSANOW, &s.settings);
}

void installTerminalGuards() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, onCrash);
    std::atexit(restoreTerminal);
  });
}

TerminalConsole::TerminalConsole(int inputFd, std::FILE* output)
    : inputFd_(inputFd), output_(output) {
  installTerminalGuards();
  if (!isatty(inputFd_)) return;
  SavedTerminal& s = savedTerminal();
  if (tcgetattr(inputFd_, &s.settings) != 0) return;
  s.saved.store(true);
  termios raw = s.settings;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  s.changed.store(true);
  raw_ = tcsetattr(inputFd_, TCSANOW, &raw) == 0;
}

TerminalConsole::~TerminalConsole() { restoreTerminal(); }

void TerminalConsole::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), output_);
  std::fflush(output_);
}

int TerminalConsole::readKey() {
  for (;;) {
    if (interruptRequested().load()) return 0x1B;
    unsigned char c;
    ssize_t n = ::read(inputFd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return EndOfInput;
  }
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
  // VGA text attributes: low nibble foreground, bits 4-6 background; CGA order to ANSI order.
  static constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string out;
  if (ansi) out += "\x1b[H\x1b[2J";
  for (int row = 0; row < cursorRow; ++row) {
    const uint8_t* cells = textBuffer + row * 160;
    int last = 79;
    while (last >= 0 && (cells[last * 2] == ' ' || cells[last * 2] == 0) &&
           ((cells[last * 2 + 1] >> 4) & 7) == 0)
      --last;
    int current = -1;
    for (int col = 0; col <= last; ++col) {
      uint8_t ch = cells[col * 2], attr = cells[col * 2 + 1];
      if (ansi && attr != current) {
        int fg = attr & 7, bright = attr >> 3 & 1, bg = attr >> 4 & 7;
        out += "\x1b[0;" + std::string(bright ? "9" : "3") + std::to_string(ansiColour[fg]) +
               ";4" + std::to_string(ansiColour[bg]) + "m";
        current = attr;
      }
      out += cp437ToUtf8(ch);
    }
    if (ansi && current != -1) out += "\x1b[0m";
    out += "\n";
  }
  return out;
}

}  // namespace kv
