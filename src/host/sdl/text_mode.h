// The PC's 80x25 text mode as the window shows it: a screen that DOS output is written to as the
// BIOS teletype writes it, its picture as 640x400 pixels of the 16 text colours (VGA-style 8x16
// font, blinking cursor and blinking characters), and the DOS codes of the window's keys.
// Pure functions and plain data: no SDL state, so that each rule is checked on its own.
// Thread rules: foreground only.
#pragma once
#include <SDL.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "machine/vga.h"

namespace kv {

constexpr int TextCellWidth = 8, TextCellHeight = 16;
constexpr int TextPixelWidth = TextColumns * TextCellWidth;  // 640
constexpr int TextPixelHeight = TextRows * TextCellHeight;   // 400
constexpr uint8_t TextDefaultAttribute = 0x07;               // light grey on black

// The 16 text colours as the BIOS sets the DAC for mode 03h (6-bit red, green, blue).
constexpr std::array<uint8_t, 16 * 3> TextPalette = {
    0,  0,  0,   // black
    0,  0,  42,  // blue
    0,  42, 0,   // green
    0,  42, 42,  // cyan
    42, 0,  0,   // red
    42, 0,  42,  // magenta
    42, 21, 0,   // brown
    42, 42, 42,  // light grey
    21, 21, 21,  // dark grey
    21, 21, 63,  // light blue
    21, 63, 21,  // light green
    21, 63, 63,  // light cyan
    63, 21, 21,  // light red
    63, 21, 63,  // light magenta
    63, 63, 21,  // yellow
    63, 63, 63,  // white
};

// The text palette as a whole 256-entry DAC (the rest black), for screenshots of text mode.
constexpr std::array<uint8_t, 256 * 3> TextDac = [] {
  std::array<uint8_t, 256 * 3> dac{};
  for (size_t i = 0; i < TextPalette.size(); ++i) dac[i] = TextPalette[i];
  return dac;
}();

// Character and attribute cells as in segment B800h, and the cursor.
struct TextScreen {
  std::array<uint8_t, TextColumns * TextRows * 2> cells{};
  int row = 0, column = 0;

  TextScreen() { clear(); }
  void clear();
  // Takes over a VGA text buffer and its cursor (the end screen the program left).
  void load(const Vga& vga);
  // Writes as the BIOS teletype does: CR to column 0, LF down a row, BS back a column, BEL
  // ignored, other bytes (code page 437) at the cursor keeping the cell's attribute; past column
  // 80 to the next row, past row 25 the screen scrolls up with a blank row at the bottom.
  void write(std::string_view text);

 private:
  void lineFeed();
};

// Frames of the 70 Hz display: the cursor is shown 8 of every 16, blinking characters (attribute
// bit 7) 16 of every 32, as the VGA does.
constexpr bool cursorShown(uint64_t frame) {
  return (frame / 8) % 2 == 0;
}
constexpr bool blinkShown(uint64_t frame) {
  return (frame / 16) % 2 == 0;
}

// The screen as 640x400 pixels, each one an index into TextPalette. The cursor is the cell's
// foreground colour on its rows 13 and 14.
void drawTextScreen(const TextScreen& screen, uint64_t frame,
                    std::array<uint8_t, TextPixelWidth * TextPixelHeight>& pixels);

// What DOS's read-key service gives for a key pressed in the window: -1 for keys whose character
// comes as text input (letters, digits, signs typed) and keys that give none (Shift alone);
// Esc 1Bh, Enter 0Dh, Backspace 08h, Tab 09h, Ctrl+letter its control code, 00h for keys
// without a character (arrows, function keys), as DOS gives them.
int dosKeyForKeyDown(SDL_Keycode key, Uint16 modifiers);
// The code of typed text (UTF-8): its code page 437 character, or -1 when it has none.
int dosKeyForText(std::string_view utf8);

}  // namespace kv
