// The show's images: the off-screen PageBuffer with the frame buffer's layout (320 bytes a row,
// one palette index a byte, pixel (x, y) at y * 320 + x), and the RowOffsetTable into it.
#pragma once
#include <array>
#include <cstdint>

namespace kv {

constexpr int PageWidth = 320;
constexpr int PageHeight = 200;

using PageBuffer = std::array<uint8_t, PageWidth * PageHeight>;
using RowOffsetTable = std::array<uint16_t, PageHeight>;

}  // namespace kv
