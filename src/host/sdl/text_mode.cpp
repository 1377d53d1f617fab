/*
 * Keeps an 80x25 text screen of character and attribute bytes with a cursor, draws it as palette
 * indices, and turns the window's keys and typed text into DOS key codes. write moves the cursor
 * and scrolls through lineFeed; clear and load reset the cells and the cursor. drawTextScreen
 * reads only the cells and the cursor, with the frame number choosing the blink phases.
 */
#include "host/sdl/text_mode.h"

#include <algorithm>

#include "host/terminal/text_screen.h"
#include "text_font.h"

namespace kv {

namespace {
// Each cell is two bytes, character then attribute, so a row of 80 columns takes 160 bytes.
constexpr int RowBytes = TextColumns * 2;
constexpr int CursorFirstLine = 13, CursorLastLine = 14;  // the BIOS's cursor shape for 16 lines
}  // namespace

void TextScreen::clear() {
  // Even bytes hold characters and odd bytes hold attributes, so the loop steps two bytes at a
  // time.
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = TextDefaultAttribute;
  }
  row = column = 0;
}

void TextScreen::load(const Vga& vga) {
  cells = vga.textBuffer;
  row = vga.cursorRow();
  column = vga.cursorColumn();
}

void TextScreen::lineFeed() {
  // The screen scrolls only when the cursor moves past the last row; the cursor then stays on that
  // row.
  if (++row < TextRows) return;
  row = TextRows - 1;
  // The destination starts before the source range, so std::copy can move rows 1 to 24 up by one
  // row even though the ranges overlap.
  std::copy(cells.begin() + RowBytes, cells.end(), cells.begin());
  for (int i = 0; i < RowBytes; i += 2) {
    cells[(TextRows - 1) * RowBytes + i] = ' ';
    cells[(TextRows - 1) * RowBytes + i + 1] = TextDefaultAttribute;
  }
}

void TextScreen::write(std::string_view text) {
  for (char byte : text) {
    const auto c = static_cast<uint8_t>(byte);
    switch (c) {
      case '\r':
        column = 0;
        break;
      case '\n':
        lineFeed();
        break;
      case '\b':
        if (column > 0) --column;
        break;
      case '\a':
        break;
      default:
        // Only the character byte is written, so the cell keeps its attribute; after clear that is
        // light grey on black.
        cells[(row * TextColumns + column) * 2] = c;
        // For example, a byte written at column 79 puts the cursor at column 0 of the next row,
        // and on row 24 it also scrolls the screen.
        if (++column == TextColumns) {
          column = 0;
          lineFeed();
        }
    }
  }
}

void drawTextScreen(const TextScreen& screen, uint64_t frame,
                    std::array<uint8_t, TextPixelWidth * TextPixelHeight>& pixels) {
  const bool blinkOn = blinkShown(frame);
  for (int row = 0; row < TextRows; ++row) {
    for (int column = 0; column < TextColumns; ++column) {
      const uint8_t* cell = &screen.cells[(row * TextColumns + column) * 2];
      const uint8_t attribute = cell[1];
      // Bit 7 blinks the character (the VGA's default); the background has 8 colours.
      const uint8_t background = attribute >> 4 & 7;
      uint8_t foreground = attribute & 15;
      // In the off half of the blink a blinking character is drawn in its background colour, so it
      // vanishes but its cell stays.
      if ((attribute & 0x80) && !blinkOn) foreground = background;
      const bool cursorHere = row == screen.row && column == screen.column && cursorShown(frame);
      // Glyphs are TextFontHeight bytes each, one byte per pixel row, found by the character code.
      const uint8_t* glyph = &TextFont[size_t(cell[0]) * TextFontHeight];
      for (int line = 0; line < TextCellHeight; ++line) {
        const bool cursorLine = cursorHere && line >= CursorFirstLine && line <= CursorLastLine;
        const uint8_t bits = cursorLine ? 0xFF : glyph[line];
        // Cursor rows are a solid bar in the attribute's own foreground, so the cursor still shows
        // on a blinking character in its off phase.
        const uint8_t ink = cursorLine ? attribute & 15 : foreground;
        uint8_t* out = &pixels[size_t(row * TextCellHeight + line) * TextPixelWidth +
                               size_t(column) * TextCellWidth];
        // Bit 7 is the leftmost pixel; for example, a row of 0x81 sets ink at x 0 and x 7 only.
        for (int x = 0; x < TextCellWidth; ++x) out[x] = (bits & (0x80 >> x)) ? ink : background;
      }
    }
  }
}

int dosKeyForKeyDown(SDL_Keycode key, Uint16 modifiers) {
  switch (key) {
    case SDLK_ESCAPE:
      return 0x1B;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return 0x0D;
    case SDLK_BACKSPACE:
      return 0x08;
    case SDLK_TAB:
      return 0x09;
    default:
      break;
  }
  // Letter keycodes run from SDLK_a in order, so Ctrl+A gives 1 and Ctrl+C gives 3.
  if ((modifiers & KMOD_CTRL) && key >= SDLK_a && key <= SDLK_z) return key - SDLK_a + 1;
  // Keys that type a character: the character comes as text input (it depends on the layout).
  if (key >= 0x20 && key < 0x7F) return -1;
  // Keypad keys also type their character through text input, so they return -1 as well.
  if (key >= SDLK_KP_DIVIDE && key <= SDLK_KP_PERIOD) return -1;
  // Modifiers and lock keys alone are no key press for DOS.
  if (key == SDLK_LSHIFT || key == SDLK_RSHIFT || key == SDLK_LCTRL || key == SDLK_RCTRL ||
      key == SDLK_LALT || key == SDLK_RALT || key == SDLK_LGUI || key == SDLK_RGUI ||
      key == SDLK_CAPSLOCK || key == SDLK_NUMLOCKCLEAR || key == SDLK_SCROLLLOCK ||
      key == SDLK_MODE || key == SDLK_UNKNOWN)
    return -1;
  // Any key not matched above, such as an arrow or a function key, gives 00h.
  return 0x00;
}

int dosKeyForText(std::string_view utf8) {
  // A one-byte UTF-8 sequence is ASCII; control bytes and DEL give -1.
  if (utf8.size() == 1) {
    auto c = static_cast<uint8_t>(utf8[0]);
    return c >= 0x20 && c < 0x7F ? c : -1;
  }
  // Other text is compared with the UTF-8 form of each code page 437 character from 80h to FFh;
  // the first match is returned.
  for (int c = 0x80; c < 0x100; ++c)
    if (cp437ToUtf8(static_cast<uint8_t>(c)) == utf8) return c;
  return -1;
}

}  // namespace kv
