// A program on a virtual PC for the show's tests, and the page the show should compose, worked
// out here from the assets by the composition rules.
#pragma once
#include <memory>

#include "assets/assets.h"
#include "control/show_loop.h"
#include "data/program.h"
#include "support/fake_machine.h"

namespace kv::test {

struct ShowRig {
  FrameCounter frames;
  ScriptConsole console{"n"};
  Pc pc{frames, console};
  std::unique_ptr<Program> program = std::make_unique<Program>(pc);
  RetraceFrames pacer{*program};
  ShowRig() { frames.pc = &pc; }
  ShowData& show() { return program->show; }
};

// Strip s after the start-up colour shift: strip 0 into entries 25..31, strip 1 into 17..23.
inline StripImage shiftedStrip(int s) {
  StripImage strip = StripImages[s];
  for (uint8_t& v : strip) v = static_cast<uint8_t>(v + (s == 0 ? 0x18 : 0x10));
  return strip;
}

// The start of page number `page` in the text pages, found by counting NULs.
inline const uint8_t* pageText(int page) {
  const uint8_t* p = TextPages.data();
  for (int passed = 0; passed < page; ++p)
    if (*p == 0) ++passed;
  return p;
}

// Picture `picture` (none when negative) against the left (stripX 0) or right edge, with text
// page `page` on it:
// lines 16 rows apart from row 4, centred on column 128 (even pages) or 192 (odd pages), each
// ink pixel lifting the tone beneath by 8.
inline PageBuffer expectedPage(int picture, int page, bool left) {
  PageBuffer out{};
  const int c0 = left ? 0 : 64;
  for (int y = 0; y < 200 && picture >= 0; ++y)
    for (int x = 0; x < 256; ++x) out[y * 320 + c0 + x] = Pictures[picture][y * 256 + x];
  const uint8_t* p = pageText(page);
  for (int line = 0; line < 12; ++line, ++p) {
    int width = 0;
    for (const uint8_t* q = p; *q != '\n'; ++q) width += GlyphWidths[*q - 32] + 2;
    int x = (page % 2 ? 192 : 128) - width / 2;
    for (; *p != '\n'; ++p) {
      const int cell = *p - 32;
      for (int r = 0; r < 16; ++r)
        for (int j = 0; j < GlyphWidths[cell]; ++j)
          if (FontSheet[r * FontSheetWidth + cell * 16 + j])
            out[(4 + 16 * line + r) * 320 + x + j] += 8;
      x += GlyphWidths[cell] + 2;
    }
  }
  return out;
}

// Columns [from, to) of two 320-wide images agree on every row.
template <typename A, typename B>
bool sameColumns(const A& a, const B& b, int from, int to) {
  for (int y = 0; y < 200; ++y)
    for (int x = from; x < to; ++x)
      if (a[y * 320 + x] != b[y * 320 + x]) return false;
  return true;
}

// Columns [x, x + 64) of a 320-wide image hold the strip.
template <typename A>
bool stripAt(const A& image, const StripImage& strip, int x) {
  for (int y = 0; y < 200; ++y)
    for (int c = 0; c < 64; ++c)
      if (image[y * 320 + x + c] != strip[y * 64 + c]) return false;
  return true;
}

}  // namespace kv::test
