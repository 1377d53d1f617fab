// PLACEHOLDER until the converted assets land.
#include "assets/assets.h"

namespace kv {
const std::array<uint8_t, 256 * 3> Palette{};
const std::array<Picture, PictureCount> Pictures{};
const std::array<StripImage, StripCount> StripImages{};
const std::array<uint8_t, FontRows * FontSheetWidth> FontSheet{};
const std::array<uint16_t, FontCells> GlyphWidths{};
static const uint8_t NoPages[1] = {0};
const std::span<const uint8_t> TextPages{NoPages, 1};
const std::array<uint8_t, EndScreenBytes> EndScreen = [] {
  std::array<uint8_t, EndScreenBytes> cells{};
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}();
const std::array<uint16_t, SlideFrames> SlideTable{};
const std::array<uint16_t, DropFrames> DropHeights{};
}  // namespace kv
