// The show's constant data: palette, pictures, strips, font, text pages, end screen and the two
// motion tables. Pictures, strips, font, pages and end screen are converted at build time from
// the sources in assets/ at the repository root.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "control/show_state.h"

namespace kv {

constexpr int PictureWidth = 256;
constexpr int PictureHeight = 200;
constexpr int PictureCount = 3;
constexpr int FontCells = 94;  // characters 32..125
constexpr int FontRows = 16;
constexpr int FontSheetWidth = FontCells * 16;
constexpr int PageCount = 10;
constexpr int PageLines = 12;
constexpr int EndScreenBytes = 10 * 80 * 2;
constexpr int SlideFrames = 198;
constexpr int DropFrames = 182;

using Picture = std::array<uint8_t, PictureWidth * PictureHeight>;

extern const std::array<uint8_t, 256 * 3> Palette;
extern const std::array<Picture, PictureCount> Pictures;
// The stored strips (values 1..7), strip 0 first; the show shifts its own copies at start-up.
extern const std::array<StripImage, StripCount> StripImages;
extern const std::array<uint8_t, FontRows * FontSheetWidth> FontSheet;
extern const std::array<uint16_t, FontCells> GlyphWidths;
// The ten pages one after another: 12 lines each ended by 0Ah, a NUL after each page.
extern const std::span<const uint8_t> TextPages;
extern const std::array<uint8_t, EndScreenBytes> EndScreen;
extern const std::array<uint16_t, SlideFrames> SlideTable;
extern const std::array<uint16_t, DropFrames> DropHeights;

}  // namespace kv
