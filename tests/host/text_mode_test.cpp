// The window's text mode: DOS output on the 80x25 screen as the BIOS teletype puts it, the
// screen's pixels (font, colours, cursor, blinking), and the DOS codes of the window's keys.
#include "host/sdl/text_mode.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/bare_pc.h"
#include "text_font.h"

namespace kv {
namespace {

char at(const TextScreen& screen, int row, int column) {
  return static_cast<char>(screen.cells[(row * TextColumns + column) * 2]);
}
std::string rowText(const TextScreen& screen, int row) {
  std::string text;
  for (int c = 0; c < TextColumns; ++c) text += at(screen, row, c);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TextScreen, WritesAsTheBiosTeletype) {
  TextScreen screen;
  screen.write("Do you have a gus? [Y/N] \r\n");
  EXPECT_EQ(rowText(screen, 0), "Do you have a gus? [Y/N]");
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(screen.column, 0);
  // CR alone returns to the row's start; BS steps back without erasing; BEL shows nothing.
  screen.write("abc\rX\b\bY\a");
  EXPECT_EQ(rowText(screen, 1), "Ybc");
  EXPECT_EQ(screen.column, 1);
  // Past column 80 the text goes on in the next row.
  screen.write("\r\n" + std::string(81, '#'));
  EXPECT_EQ(rowText(screen, 2), std::string(80, '#'));
  EXPECT_EQ(rowText(screen, 3), "#");
  EXPECT_EQ(screen.row, 3);
  EXPECT_EQ(screen.column, 1);
}

TEST(TextScreen, ScrollsUpPastTheLastRowKeepingAttributes) {
  TextScreen screen;
  screen.cells[1] = 0x4F;                    // row 0's first cell: white on red
  screen.cells[TextColumns * 2 + 1] = 0x1E;  // row 1's first cell: yellow on blue
  for (int i = 0; i < TextRows; ++i) screen.write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(screen.row, TextRows - 1);
  EXPECT_EQ(rowText(screen, 0), "line 1");
  EXPECT_EQ(rowText(screen, TextRows - 2), "line 24");
  EXPECT_EQ(rowText(screen, TextRows - 1), "");
  EXPECT_EQ(screen.cells[1], 0x1E);  // the attribute moved up with its row
  EXPECT_EQ(screen.cells[(TextRows - 1) * TextColumns * 2 + 1], TextDefaultAttribute);
  // The end screen's text buffer and cursor are taken over as they are.
  NoRetrace retrace;
  Vga vga(retrace);
  vga.setMode(0x03);
  vga.textBuffer[0] = 0xDA;
  vga.setCursor(0, 11, 0);
  screen.load(vga);
  EXPECT_EQ(screen.cells[0], 0xDA);
  EXPECT_EQ(screen.row, 11);
  EXPECT_EQ(screen.column, 0);
}

TEST(TextScreen, PixelsShowTheFontInTheAttributesColours) {
  TextScreen screen;
  screen.write("A");
  screen.cells[1] = 0x1E;  // yellow on blue
  screen.cells[3] = 0xC7;  // blinking light grey on red
  screen.cells[2] = 'B';
  std::array<uint8_t, TextPixelWidth * TextPixelHeight> pixels{};
  auto pixel = [&](int x, int y) { return pixels[size_t(y) * TextPixelWidth + x]; };
  // Frame 8: cursor hidden, blinking characters shown.
  drawTextScreen(screen, 8, pixels);
  for (int line = 0; line < TextCellHeight; ++line)
    for (int x = 0; x < TextCellWidth; ++x) {
      bool ink = TextFont['A' * TextFontHeight + line] & (0x80 >> x);
      ASSERT_EQ(pixel(x, line), ink ? 0x0E : 0x01) << x << "," << line;
      bool inkB = TextFont['B' * TextFontHeight + line] & (0x80 >> x);
      ASSERT_EQ(pixel(8 + x, line), inkB ? 0x07 : 0x04) << x << "," << line;
    }
  // Frame 16: the blinking character is hidden, the cursor on it (after "A", cell 1) shown: its
  // cell's foreground on lines 13 and 14.
  drawTextScreen(screen, 16, pixels);
  for (int line = 0; line < TextCellHeight; ++line)
    EXPECT_EQ(pixel(9, line), line == 13 || line == 14 ? 0x07 : 0x04) << line;
  // Blank cells are the background; the screen's last pixel is the last cell's.
  EXPECT_EQ(pixel(TextPixelWidth - 1, TextPixelHeight - 1), 0x00);
}

TEST(TextScreen, BlinkingFollowsTheVgaRates) {
  const struct {
    uint64_t frame;
    bool cursor, characters;
  } cases[] = {{0, true, true},   {7, true, true},    {8, false, true}, {15, false, true},
               {16, true, false}, {31, false, false}, {32, true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(cursorShown(c.frame), c.cursor) << c.frame;
    EXPECT_EQ(blinkShown(c.frame), c.characters) << c.frame;
  }
}

TEST(WindowKeys, KeysGiveTheirDosCodes) {
  const struct {
    SDL_Keycode key;
    Uint16 modifiers;
    int code;
  } presses[] = {
      {SDLK_ESCAPE, 0, 0x1B},
      {SDLK_RETURN, 0, 0x0D},
      {SDLK_KP_ENTER, 0, 0x0D},
      {SDLK_BACKSPACE, 0, 0x08},
      {SDLK_TAB, 0, 0x09},
      {SDLK_c, KMOD_LCTRL, 0x03},
      {SDLK_y, 0, -1},
      {SDLK_y, KMOD_LSHIFT, -1},
      {SDLK_2, 0, -1},
      {SDLK_KP_2, 0, -1},
      {SDLK_LSHIFT, KMOD_LSHIFT, -1},
      {SDLK_CAPSLOCK, 0, -1},
      {SDLK_UP, 0, 0x00},
      {SDLK_F1, 0, 0x00},
      {SDLK_HOME, 0, 0x00},
  };
  for (const auto& p : presses)
    EXPECT_EQ(dosKeyForKeyDown(p.key, p.modifiers), p.code) << SDL_GetKeyName(p.key);
  const struct {
    const char* text;
    int code;
  } typed[] = {{"y", 'y'},           {"Y", 'Y'}, {"2", '2'},
               {" ", ' '},           {"~", '~'}, {"\xC3\xA5", 0x86},  // å
               {"\xC3\x86", 0x92},                                    // Æ
               {"\xE2\x82\xAC", -1},                                  // € is not in code page 437
               {"ab", -1},           {"", -1}};
  for (const auto& t : typed) EXPECT_EQ(dosKeyForText(t.text), t.code) << t.text;
}

}  // namespace
}  // namespace kv
