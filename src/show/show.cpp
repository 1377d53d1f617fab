// The screen model's start-up steps, the strip drop, page composition with text, and the strip
// slide. All drawing writes palette indices into the frame buffer or the PageBuffer; the drop and
// the slide wait for a retrace before each frame and write only the strip band and the columns
// the strip has just uncovered.
#include "show/show.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assets/assets.h"

namespace kv {

namespace {

constexpr int StripPositionMax = ScreenWidth - StripWidth;  // 256
constexpr uint8_t Strip0Shift = 0x18;                       // into palette entries 25..31
constexpr uint8_t Strip1Shift = 0x10;                       // into palette entries 17..23
constexpr uint8_t LineFeed = 0x0A;
constexpr int TextTop = 4;
constexpr int LineSpacing = 16;
constexpr int GlyphGap = 2;

// The strip list ends after its last strip, where the walk starts again at strip 0.
uint16_t nextStripIndex(uint16_t index) {
  return static_cast<uint16_t>((index + 1) % StripCount);
}

// Characters outside the font's cells have no glyph: no width, no ink.
bool inFont(uint8_t c) {
  return c >= FontFirstChar && c <= FontLastChar;
}
int advance(uint8_t c) {
  return inFont(c) ? GlyphWidths[c - FontFirstChar] + GlyphGap : 0;
}

const uint8_t* stripRow(const StripImage& strip, int row) {
  return &strip[row * StripWidth];
}

}  // namespace

void buildRowOffsetTable(ShowData& show) {
  for (int y = 0; y < PageHeight; ++y) show.rowOffsets[y] = static_cast<uint16_t>(y * PageWidth);
}

void shiftStripColours(ShowData& show) {
  constexpr std::array<uint8_t, StripCount> Shifts = {Strip0Shift, Strip1Shift};
  for (int s = 0; s < StripCount; ++s) {
    std::transform(StripImages[s].begin(), StripImages[s].end(), show.strips[s].begin(),
                   [shift = Shifts[s]](uint8_t v) { return static_cast<uint8_t>(v + shift); });
  }
}

void setShowMode(Program& program) {
  program.pc.vga.setMode(0x13);
  program.pc.vga.setDacBlock(0, 256, Palette.data());
}

void dropStrip(Program& program, FramePacer& frames, DropForm form) {
  ShowState& state = program.show.state;
  auto& frame = program.pc.vga.frameBuffer;
  const int x = state.side == SideLeft ? 0 : StripPositionMax;
  state.stripX = static_cast<uint16_t>(x);
  const StripImage& oldStrip = program.show.strips[state.stripIndex % StripCount];
  state.stripIndex = nextStripIndex(state.stripIndex);
  const StripImage& newStrip = program.show.strips[state.stripIndex];

  for (int k = 0; k < DropFrames; ++k) {
    frames.nextFrame();
    const int h = std::min<int>(DropHeights[k], StripHeight);
    // The new strip's bottom h rows fill the top of the band.
    for (int r = 0; r < h; ++r)
      std::memcpy(&frame[r * ScreenWidth + x], stripRow(newStrip, StripHeight - h + r), StripWidth);
    // Below it: the empty screen, or the old strip pushed down by h rows.
    for (int r = h; r < StripHeight; ++r) {
      uint8_t* out = &frame[r * ScreenWidth + x];
      if (form == DropForm::First)
        std::memset(out, 0, StripWidth);
      else
        std::memcpy(out, stripRow(oldStrip, r - h), StripWidth);
    }
  }
}

void composePage(ShowData& show) {
  ShowState& state = show.state;
  show.pageBuffer.fill(0);
  const Picture& picture = Pictures[state.pictureIndex % PictureCount];
  const int c0 = state.stripX == 0 ? 0 : StripWidth;
  for (int y = 0; y < PictureHeight; ++y)
    std::memcpy(&show.pageBuffer[show.rowOffsets[y] + c0], &picture[y * PictureWidth],
                PictureWidth);
  state.pictureIndex = static_cast<uint16_t>((state.pictureIndex + 1) % PictureCount);
}

// Quirk: the gap after each glyph counts after the last one too, so every line sits one column
// left of the centre.
uint16_t measureLine(const uint8_t* line) {
  uint16_t width = 0;
  for (; *line != LineFeed && *line != 0; ++line)
    width = static_cast<uint16_t>(width + advance(*line));
  return width;
}

void drawGlyph(ShowData& show, uint8_t character, int x, int y) {
  if (!inFont(character)) return;
  const int cell = character - FontFirstChar;
  const int w = GlyphWidths[cell];
  for (int r = 0; r < FontRows; ++r) {
    if (y + r < 0 || y + r >= PageHeight) continue;
    const uint8_t* glyphRow = &FontSheet[r * FontSheetWidth + cell * FontCellWidth];
    uint8_t* pageRow = &show.pageBuffer[show.rowOffsets[y + r]];
    for (int j = 0; j < w; ++j) {
      if (glyphRow[j] == 0 || x + j < 0 || x + j >= PageWidth) continue;
      // Ink lifts the tone beneath into the light bank: v + 8 for a font value of 1.
      pageRow[x + j] = static_cast<uint8_t>(pageRow[x + j] + glyphRow[j] * 8);
    }
  }
}

void drawTextPage(ShowData& show) {
  ShowState& state = show.state;
  // The page is found by passing one NUL per page before it.
  const uint8_t* p = TextPages.data();
  const uint8_t* end = p + TextPages.size();
  for (int passed = 0; passed < state.pageIndex % PageCount && p < end; ++p)
    if (*p == 0) ++passed;

  // Quirk: the side the text is centred on follows the page index's parity, not the strip's
  // position; the two agree only because the page count is even.
  const bool odd = state.pageIndex & 1;
  int y = TextTop;
  for (int line = 0; line < PageLines && p < end && *p != 0; ++line) {
    int x = PictureWidth / 2 - (measureLine(p) >> 1) + (odd ? StripWidth : 0);
    for (; *p != LineFeed && *p != 0; ++p) {
      drawGlyph(show, *p, x, y);
      x += advance(*p);
    }
    if (*p == LineFeed) ++p;
    y += LineSpacing;
  }
  state.pageIndex = static_cast<uint16_t>((state.pageIndex + 1) % PageCount);
}

void slideStrip(Program& program, FramePacer& frames) {
  const bool left = program.show.state.side == SideLeft;
  int previous = 0;
  for (int i = 0; i < SlideFrames; ++i) {
    const int x = left ? SlideTable[i] : StripPositionMax - SlideTable[i];
    if (i == 0) previous = x;
    frames.nextFrame();
    slideStep(program, x, previous);
    previous = x;
  }
}

void slideStep(Program& program, int x, int previousX) {
  // Positions outside 0..256 would put the strip off the screen; they are held at the edges.
  x = std::clamp(x, 0, StripPositionMax);
  previousX = std::clamp(previousX, 0, StripPositionMax);
  const int w = std::abs(x - previousX);
  const StripImage& strip = program.show.strips[program.show.state.stripIndex % StripCount];
  const auto& page = program.show.pageBuffer;
  auto& frame = program.pc.vga.frameBuffer;
  for (int r = 0; r < StripHeight; ++r) {
    const int row = r * ScreenWidth;
    if (x > previousX) std::memcpy(&frame[row + x - w], &page[row + x - w], w);
    std::memcpy(&frame[row + x], stripRow(strip, r), StripWidth);
    if (x < previousX) std::memcpy(&frame[row + x + StripWidth], &page[row + x + StripWidth], w);
  }
}

}  // namespace kv
