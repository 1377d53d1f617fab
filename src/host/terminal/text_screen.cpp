/*
 * Connects the program's console and its end screen to a real terminal. TerminalConsole keeps its
 * input in key mode while it exists, reads keys through a KeyReader and turns them into the codes
 * the Console interface returns; its writes go straight to the output stream, and the first error
 * is kept. For the end screen, screenStyleFor decides whether to clear and colour, and
 * renderTextScreen turns the text buffer's rows into UTF-8 lines through cp437ToUtf8.
 */
#include "host/terminal/text_screen.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/terminal/terminal_mode.h"

namespace kv {

// ---- The intro's console ----

TerminalConsole::TerminalConsole(int inputFd, std::FILE* output)
    : keys_(inputFd), output_(output), outputIsTerminal_(isatty(fileno(output))) {
  // Guards come first, so the terminal is restored on every way out once key mode is set; when
  // inputFd is not a terminal, enterKeyMode returns false, which is ignored here.
  installTerminalGuards();
  enterKeyMode(inputFd);
}

TerminalConsole::~TerminalConsole() {
  // Also drops unread input; leaves the terminal alone when key mode was never entered.
  restoreTerminal();
}

void TerminalConsole::write(std::string_view text) {
  std::string lines;
  if (!outputIsTerminal_) {
    // Drops each CR directly followed by LF: "A\r\nB" becomes "A\nB", while a lone CR stays.
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    text = lines;
  }
  // Cleared first so a leftover errno is not taken for this write's; a failure that sets none is
  // recorded as EIO.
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
      case KeyKind::None:
        continue;
      case KeyKind::EndOfInput:
        return EndOfInput;
      case KeyKind::Char:
        return key.ch;
      case KeyKind::Escape:
        return 0x1B;
      default:
        return 0x00;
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
  static constexpr std::array<const char*, 256> Table = {
      " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
      "↕", "‼", "¶",  "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
      "$", "%", "&",  "'", "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
      "6", "7", "8",  "9", ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
      "H", "I", "J",  "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
      "Z", "[", "\\", "]", "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
      "l", "m", "n",  "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
      "~", "⌂", "Ç",  "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä",  "Å",
      "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á",  "í",
      "ó", "ú", "ñ",  "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓",  "│",
      "┤", "╡", "╢",  "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
      "╞", "╟", "╚",  "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
      "╪", "┘", "┌",  "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ",
      "Ω", "δ", "∞",  "φ", "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·",  "√",
      "ⁿ", "²", "■",  " "};
  return Table[c];
}

std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, bool ansi) {
  return renderTextScreen(textBuffer, cursorRow, ScreenStyle{ansi, ansi});
}

std::string renderTextScreen(const uint8_t* textBuffer, int cursorRow, ScreenStyle style) {
  // VGA text attributes: low nibble foreground, bits 4-6 background; CGA order to ANSI order.
  static constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string out;
  if (style.clear) out += "\x1b[H\x1b[2J";
  for (int row = 0; row < cursorRow; ++row) {
    const uint8_t* cells = textBuffer + row * 160;
    // Trailing blanks (space or 0) on a black background are trimmed, so "HI" followed by blanks
    // ends at column 1; blanks on a coloured background stay, as they show.
    int last = 79;
    while (last >= 0 && (cells[last * 2] == ' ' || cells[last * 2] == 0) &&
           ((cells[last * 2 + 1] >> 4) & 7) == 0)
      --last;
    int current = -1;
    for (int col = 0; col <= last; ++col) {
      uint8_t ch = cells[col * 2], attr = cells[col * 2 + 1];
      // An escape only when the attribute changes. Example: 1Eh gives fg 6, bright 1, bg 1, so
      // ESC[0;93;44m.
      if (style.colour && attr != current) {
        int fg = attr & 7, bright = attr >> 3 & 1, bg = attr >> 4 & 7;
        out += "\x1b[0;" + std::string(bright ? "9" : "3") + std::to_string(AnsiColour[fg]) + ";4" +
               std::to_string(AnsiColour[bg]) + "m";
        current = attr;
      }
      out += cp437ToUtf8(ch);
    }
    // Reset only when this row set a colour, so an empty row is just a newline.
    if (style.colour && current != -1) out += "\x1b[0m";
    out += "\n";
  }
  return out;
}

}  // namespace kv
