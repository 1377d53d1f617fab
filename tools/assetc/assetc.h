// assetc: converts the show's editable sources (indexed PNG pictures and strips, font.txt,
// pages.txt, endscreen.txt) into the constant data compiled into kv_assets. Every limit of the
// formats is checked; a broken one is reported as "file:line: message" (for images the line is
// the pixel row + 1).
#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace assetc {

// The formats' limits, as the show's data declares them.
using kv::EndScreenRows, kv::FontRows, kv::PageLines;
using kv::PictureHeight, kv::PictureWidth, kv::StripHeight, kv::StripWidth;
constexpr int FirstChar = kv::FontFirstChar, LastChar = kv::FontLastChar, Cells = kv::FontCells;
constexpr int CellWidth = kv::FontCellWidth;
constexpr int MinWidth = kv::GlyphMinWidth, MaxWidth = kv::GlyphMaxWidth;
constexpr int Pages = kv::PageCount, MaxLineWidth = kv::PageMaxLineWidth;
constexpr int ScreenColumns = kv::TextColumns;

// A broken limit in a source: what() is "file:line: message".
class SourceError : public std::runtime_error {
 public:
  SourceError(std::string_view file, int line, std::string_view message);
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // one value a pixel, row after row
};

struct Font {
  std::vector<uint8_t> sheet = std::vector<uint8_t>(FontRows * Cells * CellWidth);  // 0 or 1
  std::array<uint16_t, Cells> widths{};
};

// An 8-bit PNG with a palette (or 8-bit grey) whose pixel values are taken as they are stored.
Image readIndexedPng(const std::string& path);
void writeIndexedPng(const std::string& path, const Image& image,
                     const std::vector<uint8_t>& rgb6);  // palette as 6-bit red, green, blue

// Size and value checks: pictures 256x200 of 0..6, strips 64x200 of 1..7.
void checkPicture(const Image& image, std::string_view file);
void checkStrip(const Image& image, std::string_view file);

// font.txt: blocks of a header line "glyph <hex code> <width> [label]" and 16 rows of '#' (ink)
// and '.', at most 16 columns; lines starting with ';' and blank lines between blocks are ignored.
Font parseFont(std::string_view text, std::string_view file);

// pages.txt: UTF-8; "%% page" starts a page, "%% end" ends the text, other "%%" lines are
// comments. Returns the pages as the show stores them: lines ended by 0Ah, a NUL after each page.
std::vector<uint8_t> parsePages(std::string_view text, std::string_view file, const Font& font);
// The font code of one Unicode character of the pages, or -1 when the font has no glyph for it.
int pageCharCode(char32_t c);
// Width of one encoded line as the show measures it: per character its width + 2.
int lineWidth(std::string_view encodedLine, const Font& font);

// endscreen.txt: "%% text", 10 lines of at most 80 UTF-8 characters (code page 437 repertoire),
// then "%% attributes", 10 lines of 80 hex digits (the attribute of each cell, black background).
// Returns the 1,600 bytes: character then attribute per cell.
std::vector<uint8_t> parseEndScreen(std::string_view text, std::string_view file);
// Code page 437 byte for a Unicode character, or -1.
int cp437FromUnicode(char32_t c);

// Stand-in artwork for a missing picture or strip: simple shapes in the right values.
Image placeholderPicture(int index);
Image placeholderStrip(int index);

struct Sources {
  std::array<Image, 3> pictures;
  std::array<Image, 2> strips;
  Font font;
  std::vector<uint8_t> pages;
  std::vector<uint8_t> endScreen;
};
// The C++ source that defines the converted tables of assets/assets.h.
std::string emitCpp(const Sources& sources);

std::string readFile(const std::string& path);

}  // namespace assetc
