// The show's constant data: palette, pictures, strips, font, text pages, end screen and the two
// motion tables. Pictures, strips, font, pages and end screen are converted at build time from
// the sources in assets/ at the repository root (tools/assetc); the palette and the motion tables
// are given here in full.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "machine/vga.h"

namespace kv {

constexpr int PictureWidth = 256;
constexpr int PictureHeight = 200;
constexpr int PictureCount = 3;
constexpr int StripWidth = 64;
constexpr int StripHeight = 200;
constexpr int StripCount = 2;
constexpr int FontFirstChar = 32;  // space
constexpr int FontLastChar = 125;  // '}'
constexpr int FontCells = FontLastChar - FontFirstChar + 1;
constexpr int FontRows = 16;
constexpr int FontCellWidth = 16;
constexpr int FontSheetWidth = FontCells * FontCellWidth;
constexpr int GlyphMinWidth = 3;
constexpr int GlyphMaxWidth = 15;
constexpr int PageCount = 10;
constexpr int PageLines = 12;
constexpr int PageMaxLineWidth = 232;  // centred on 128, it stays inside the 256 picture columns
constexpr int EndScreenRows = 10;
constexpr int EndScreenBytes = EndScreenRows * TextColumns * 2;
constexpr int SlideFrames = 198;
constexpr int DropFrames = 182;
constexpr uint8_t PictureMaxValue = 6;
constexpr uint8_t StripMinValue = 1;
constexpr uint8_t StripMaxValue = 7;

using Picture = std::array<uint8_t, PictureWidth * PictureHeight>;
using StripImage = std::array<uint8_t, StripWidth * StripHeight>;

extern const std::array<Picture, PictureCount> Pictures;
// The stored strips (values 1..7), strip 0 first; the show shifts its own copies at start-up.
extern const std::array<StripImage, StripCount> StripImages;
// 16 rows of 94 cells of 16 columns; cell k holds the glyph of character 32 + k, values 0 or 1.
extern const std::array<uint8_t, FontRows * FontSheetWidth> FontSheet;
extern const std::array<uint16_t, FontCells> GlyphWidths;
// The ten pages one after another: 12 lines each ended by 0Ah, a NUL after each page.
extern const std::span<const uint8_t> TextPages;
// Rows 0..9 of the 80x25 text screen: a code page 437 character, then its attribute, per cell.
extern const std::array<uint8_t, EndScreenBytes> EndScreen;

// Palette: entries 0..31 in four banks of eight (picture tones, the same tones under text ink,
// strip 1, strip 0), 6-bit red, green, blue.
// Quirk: entries 32..255 are never shown, yet all hold 45, 12, 2.
constexpr std::array<uint8_t, 256 * 3> Palette = [] {
  constexpr uint8_t Banks[32][3] = {
      {13, 13, 35}, {13, 13, 17}, {13, 13, 20}, {13, 13, 23}, {13, 13, 26}, {13, 13, 29},
      {13, 13, 32}, {0, 0, 0},    {63, 63, 63}, {46, 46, 63}, {49, 49, 63}, {52, 52, 63},
      {55, 55, 63}, {58, 58, 63}, {61, 61, 63}, {0, 0, 0},    {0, 33, 0},   {0, 0, 0},
      {24, 0, 0},   {32, 0, 0},   {52, 0, 0},   {60, 0, 0},   {40, 0, 0},   {16, 0, 0},
      {0, 0, 30},   {9, 0, 9},    {18, 0, 18},  {27, 0, 27},  {36, 0, 36},  {45, 0, 45},
      {36, 0, 36},  {0, 0, 0}};
  std::array<uint8_t, 256 * 3> rgb{};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c)
      rgb[i * 3 + c] = i < 32 ? Banks[i][c] : std::array<uint8_t, 3>{45, 12, 2}[c];
  }
  return rgb;
}();

// Strip x positions of the slide, one per frame: up to 256 in 70 frames, then six bounces back
// by 64, 32, 16, 8, 4 and 2 columns.
constexpr std::array<uint16_t, SlideFrames> SlideTable = {
    0,   0,   1,   1,   2,   2,   3,   4,   5,   6,   8,   9,   11,  13,  14,  16,  18,  21,
    23,  25,  28,  31,  33,  36,  39,  42,  46,  49,  52,  56,  59,  63,  67,  71,  75,  79,
    83,  88,  92,  96,  101, 106, 110, 115, 120, 125, 130, 135, 140, 145, 150, 155, 161, 166,
    171, 177, 182, 188, 193, 199, 205, 210, 216, 222, 227, 233, 239, 245, 250, 256, 250, 245,
    239, 234, 228, 223, 218, 214, 210, 206, 203, 200, 197, 195, 194, 193, 192, 192, 193, 194,
    195, 197, 200, 203, 206, 210, 214, 218, 223, 228, 234, 239, 245, 250, 256, 252, 249, 245,
    242, 239, 236, 233, 231, 229, 227, 226, 225, 224, 224, 224, 225, 226, 227, 229, 231, 233,
    236, 239, 242, 245, 249, 252, 256, 254, 251, 249, 247, 246, 244, 243, 241, 241, 240, 240,
    240, 241, 241, 243, 244, 246, 247, 249, 251, 254, 256, 255, 253, 252, 251, 250, 249, 248,
    248, 248, 248, 248, 249, 250, 251, 252, 253, 255, 256, 255, 254, 254, 253, 252, 252, 252,
    252, 252, 253, 254, 254, 255, 256, 255, 255, 254, 254, 254, 254, 254, 254, 255, 255, 256};

// Visible rows of the dropping strip, one per frame: down to 200 in 68 frames, then five bounces
// up by 32, 16, 8, 4 and 2 rows.
constexpr std::array<uint16_t, DropFrames> DropHeights = {
    0,   1,   1,   2,   2,   3,   4,   5,   6,   7,   8,   10,  11,  13,  14,  16,  18,  20,  22,
    24,  26,  28,  31,  33,  35,  38,  41,  43,  46,  49,  52,  55,  58,  61,  65,  68,  71,  75,
    78,  82,  86,  89,  93,  97,  101, 105, 109, 113, 117, 121, 125, 129, 133, 138, 142, 146, 150,
    155, 159, 163, 168, 172, 177, 181, 186, 190, 195, 200, 197, 194, 191, 189, 186, 184, 181, 179,
    177, 175, 173, 172, 171, 170, 169, 168, 168, 168, 168, 169, 170, 171, 172, 173, 175, 177, 179,
    181, 184, 186, 189, 191, 194, 197, 200, 198, 196, 195, 193, 191, 190, 189, 187, 186, 186, 185,
    184, 184, 184, 184, 184, 185, 186, 186, 187, 189, 190, 191, 193, 195, 196, 198, 200, 199, 198,
    197, 196, 195, 194, 193, 193, 192, 192, 192, 192, 192, 193, 193, 194, 195, 196, 197, 198, 199,
    200, 199, 199, 198, 197, 197, 197, 196, 196, 196, 196, 196, 197, 197, 197, 198, 199, 199, 200,
    199, 199, 198, 198, 198, 198, 198, 198, 199, 199, 200};

}  // namespace kv
