/*
 * Checks how renderTextScreen and cp437ToUtf8 turn an 80x25 text buffer of character and attribute
 * byte pairs into terminal text. blankScreen fills every cell with a space on attribute 0x07, put
 * writes a string into it, and each test compares the rendered string, either plain or with ANSI
 * clearing and colour, against the exact expected bytes.
 */
#include "host/terminal/terminal.h"

#include <gtest/gtest.h>

#include <array>

namespace kv {
namespace {

std::array<uint8_t, 4000> blankScreen() {
  std::array<uint8_t, 4000> cells{};
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}

// Cell (row, col) starts at byte (row * 80 + col) * 2, e.g. row 1, column 3 is cell 83, bytes 166
// and 167; text running past column 79 continues into the next row.
void put(std::array<uint8_t, 4000>& cells, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    cells[(row * 80 + col + i) * 2] = static_cast<uint8_t>(text[i]);
    cells[(row * 80 + col + i) * 2 + 1] = attr;
  }
}

TEST(EndScreen, PlainTextKeepsRowsUpToTheCursorWithCodePage437AsUtf8) {
  auto cells = blankScreen();
  put(cells, 0, 0, "\xDA\xC4\xBF", 0x0F);
  put(cells, 1, 0, "\xB3 Hi\xB3", 0x07);
  put(cells, 2, 3, "\x81\x86\x9B\x91", 0x08);  // ü å ¢ æ
  // A row count of 4 renders rows 0 to 3: leading blanks stay, trailing blanks go, and the empty
  // row 3 still ends with its newline.
  EXPECT_EQ(renderTextScreen(cells.data(), 4, false), "┌─┐\n│ Hi│\n   üå¢æ\n\n");
}

TEST(EndScreen, AnsiClearsTheScreenAndColoursByAttribute) {
  auto cells = blankScreen();
  put(cells, 0, 0, "A", 0x0F);
  put(cells, 0, 1, "B", 0x08);
  put(cells, 0, 2, "C", 0x07);
  std::string out = renderTextScreen(cells.data(), 1, true);
  EXPECT_EQ(out,
            "\x1b[H\x1b[2J"
            "\x1b[0;97;40mA\x1b[0;90;40mB\x1b[0;37;40mC\x1b[0m\n");
}

TEST(EndScreen, EveryCodePage437CharacterHasAUtf8Form) {
  for (int c = 0; c < 256; ++c) {
    std::string_view s = cp437ToUtf8(static_cast<uint8_t>(c));
    EXPECT_FALSE(s.empty()) << c;
    if (c >= 0x20 && c < 0x7F) {
      EXPECT_EQ(s, std::string(1, static_cast<char>(c)));
    }
  }
  EXPECT_EQ(cp437ToUtf8(0xC4), "─");
  EXPECT_EQ(cp437ToUtf8(0xD9), "┘");
  EXPECT_EQ(cp437ToUtf8(0xB0), "░");
}

}  // namespace
}  // namespace kv
