// The show's data area: its state across cycles and the working images it owns.
#pragma once
#include <array>
#include <cstdint>

#include "assets/assets.h"
#include "data/page_buffer.h"

namespace kv {

constexpr uint16_t SideLeft = 0x0000;
constexpr uint16_t SideRight = 0xFFFF;

struct ShowState {
  uint16_t side = SideLeft;   // SideLeft or SideRight
  uint16_t stripIndex = 0;    // position in the strip list
  uint16_t stripX = 0;        // 0 or 256: where the last drop placed the strip
  uint16_t pictureIndex = 0;  // 0..2
  uint16_t pageIndex = 0;     // 0..9
};

struct ShowData {
  ShowState state;
  uint16_t CardInUse = 0;  // FFFFh: the sound side is in use
  RowOffsetTable rowOffsets{};
  PageBuffer pageBuffer{};
  // The strips as the show copies them: the stored images, colour-shifted once at start-up.
  std::array<StripImage, StripCount> strips{};
};

}  // namespace kv
