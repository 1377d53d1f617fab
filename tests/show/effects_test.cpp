// The show's effects one by one: the strip drop, page composition, text and the slide step,
// on synthetic strips and pages where that shows a fault best.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/show_loop.h"
#include "show/show.h"
#include "show_rig.h"

namespace kv::test {
namespace {

// Fill value for frame bytes the code under test should leave alone. It is 238, above every value
// the page patterns below use (at most 198 with i % 199), so a copied page byte never looks
// untouched.
constexpr uint8_t Untouched = 0xEE;

// Strip s, row r: byte 0 holds the row, byte 1 the strip, the rest a pattern of both.
StripImage taggedStrip(int s) {
  StripImage strip{};
  // Every byte after the first two is forced odd by | 1, so it is never 0. Strip content can then
  // never pass for the zeroed band a first-form drop leaves below it.
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 64; ++c)
      strip[r * 64 + c] = static_cast<uint8_t>(c == 0 ? r : c == 1 ? s : (r * 3 + c + s * 50) | 1);
  return strip;
}

TEST(ScreenModel, StartUpStepsAndShowMode) {
  ShowRig rig;
  buildRowOffsetTable(rig.show());
  for (int y = 0; y < 200; ++y) EXPECT_EQ(rig.show().rowOffsets[y], y * 320);

  // The asserts below show each strip's seven tones moved into a range of its own: strip 0 into
  // 25..31 and strip 1 into 17..23.
  shiftStripColours(rig.show());
  for (int s = 0; s < 2; ++s) {
    const int low = s == 0 ? 25 : 17;
    for (uint8_t v : rig.show().strips[s]) ASSERT_TRUE(v >= low && v <= low + 6) << "strip " << s;
  }
  // Backgrounds: strip 0 stores 7 and strip 1 stores 1; both show black.
  EXPECT_EQ(static_cast<uint8_t>(7 + 0x18), 31);
  EXPECT_EQ(static_cast<uint8_t>(1 + 0x10), 17);

  // Filling with 9 makes the zero count below prove that setting mode 13h cleared all 320 × 200 =
  // 64000 bytes.
  rig.pc.vga.frameBuffer.fill(9);
  setShowMode(*rig.program);
  EXPECT_EQ(rig.pc.vga.mode(), 0x13);
  EXPECT_EQ(rig.pc.vga.dac, Palette);
  EXPECT_EQ(std::count(rig.pc.vga.frameBuffer.begin(), rig.pc.vga.frameBuffer.end(), 0), 64000);
}

TEST(StripDrop, EveryFrameShowsTheNewStripAboveWhatLiesBelow) {
  struct Case {
    const char* name;
    DropForm form;
    uint16_t side, stripIndex;
    int x;
    uint16_t nextIndex;
  };
  // stripIndex is the strip already down and nextIndex the one dropping. The right-hand band
  // starts at 256, which is 320 − 64.
  const Case cases[] = {
      {"first form on the left", DropForm::First, SideLeft, 0, 0, 1},
      {"push-down on the right", DropForm::PushDown, SideRight, 1, 256, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowRig rig;
    rig.show().strips = {taggedStrip(0), taggedStrip(1)};
    rig.show().state.side = c.side;
    rig.show().state.stripIndex = c.stripIndex;
    rig.pc.vga.frameBuffer.fill(Untouched);
    std::vector<std::vector<uint8_t>> shown;
    // Collects each frame at its retrace. After dropStrip returns, its last state is appended, so
    // 182 frames pair one-to-one with DropHeights.
    rig.frames.onFrame = [&](uint64_t, const Vga& vga) {
      shown.emplace_back(vga.frameBuffer.begin(), vga.frameBuffer.end());
    };
    dropStrip(*rig.program, rig.pacer, c.form);
    shown.emplace_back(rig.pc.vga.frameBuffer.begin(), rig.pc.vga.frameBuffer.end());

    EXPECT_EQ(rig.show().state.stripX, c.x);
    EXPECT_EQ(rig.show().state.stripIndex, c.nextIndex);
    ASSERT_EQ(shown.size(), 182u);
    const StripImage& oldStrip = rig.show().strips[c.stripIndex];
    const StripImage& newStrip = rig.show().strips[c.nextIndex];
    for (int k = 1; k <= 182; ++k) {
      const std::vector<uint8_t>& frame = shown[k - 1];
      const int h = DropHeights[k - 1];
      for (int r = 0; r < 200; ++r) {
        const uint8_t* band = &frame[r * 320 + c.x];
        // Rows above height h show the bottom h rows of the new strip. For example, h = 50 puts
        // new row 150 on screen row 0. Below h, push-down shows the old strip moved down by h, and
        // the first form shows 0.
        const uint8_t* expected = r < h                          ? &newStrip[(200 - h + r) * 64]
                                  : c.form == DropForm::PushDown ? &oldStrip[(r - h) * 64]
                                                                 : nullptr;
        for (int j = 0; j < 64; ++j)
          ASSERT_EQ(band[j], expected ? expected[j] : 0) << "frame " << k << " row " << r;
      }
      const int other = c.x == 0 ? 64 : 0;
      // Exactly 256 × 200 untouched bytes means the drop wrote nothing outside its own 64-column
      // band.
      ASSERT_EQ(std::count(frame.begin(), frame.end(), Untouched), 256 * 200) << "frame " << k;
      ASSERT_EQ(frame[other], Untouched);
    }
    // Height 0 first: the band as it stood; height 200 last: the new strip whole.
    EXPECT_TRUE(c.form == DropForm::First
                    ? std::count(shown[0].begin(), shown[0].end(), 0) == 64 * 200
                    : stripAt(shown[0], oldStrip, c.x));
    EXPECT_TRUE(stripAt(shown[181], newStrip, c.x));
  }
}

TEST(PageComposition, PictureOnTheSideOfTheLastDropAndTheEmptyBandBeside) {
  ShowRig rig;
  buildRowOffsetTable(rig.show());
  for (uint16_t stripX : {0, 256}) {
    for (uint16_t picture : {0, 1, 2}) {
      // Filling with 0xAA lets the zero checks prove that composePage itself clears the empty
      // band.
      rig.show().pageBuffer.fill(0xAA);
      rig.show().state.stripX = stripX;
      rig.show().state.pictureIndex = picture;
      composePage(rig.show());
      // With stripX 0 the picture takes columns 0..255 and 256..319 are zeroed. With stripX 256
      // the picture moves to 64..319 and 0..63 are zeroed.
      const int c0 = stripX == 0 ? 0 : 64, empty = stripX == 0 ? 256 : 0;
      for (int y = 0; y < 200; ++y) {
        ASSERT_EQ(
            std::memcmp(&rig.show().pageBuffer[y * 320 + c0], &Pictures[picture][y * 256], 256), 0)
            << "picture " << picture << " row " << y;
        for (int x = empty; x < empty + 64; ++x) ASSERT_EQ(rig.show().pageBuffer[y * 320 + x], 0);
      }
      // Each composition advances the picture index, wrapping after three pictures.
      EXPECT_EQ(rig.show().state.pictureIndex, (picture + 1) % 3);
    }
  }
}

TEST(Text, MeasureLineCountsWidthPlusTwoUpToTheLineEnd) {
  // Each glyph measures its width plus 2. "Hei", for instance, is 13+2 + 11+2 + 3+2 = 33.
  const struct {
    const char* line;
    int width;
  } cases[] = {
      {"\n", 0},           {"I\n", 5},  // 3 + 2
      {"Hei\n", 33},                    // 13 + 2, 11 + 2, 3 + 2
      {"M W\nxx", 41},                  // 15 + 2, 5 + 2, 15 + 2: stops at the line feed
      {"@>", 31},                       // 14 + 2, 13 + 2: a NUL ends it too
      {"a\x7E\x01\n", 13},              // characters outside the font measure nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(measureLine(reinterpret_cast<const uint8_t*>(c.line)), c.width) << c.line;
}

TEST(Text, GlyphInkLiftsEachToneIntoTheLightBankAndStaysInItsCell) {
  ShowRig rig;
  buildRowOffsetTable(rig.show());
  auto& page = rig.show().pageBuffer;
  // Tones stay in 0..6, so a lifted pixel reads 8..14 and can never be mistaken for an unlifted
  // one.
  auto tone = [](int x, int y) { return static_cast<uint8_t>((x + 3 * y) % 7); };
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) page[y * 320 + x] = tone(x, y);

  // Font cells start at the space character, so 'W' sits in cell 'W' − 32, 16 columns wide on the
  // sheet.
  const int cell = 'W' - 32, x0 = 100, y0 = 50;
  drawGlyph(rig.show(), 'W', x0, y0);
  drawGlyph(rig.show(), 0x7E, 200, 50);  // no cell: draws nothing
  drawGlyph(rig.show(), 'W', 312, 190);  // clipped at the right and bottom edges
  int inked = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int r = y - y0, j = x - x0;
      const bool ink =
          r >= 0 && r < 16 && j >= 0 && j < 16 && FontSheet[r * FontSheetWidth + cell * 16 + j];
      // At (312, 190) only 8 columns and 10 rows of the glyph fit on the page. Any write past them
      // would either show here or land outside the buffer's rows.
      const bool clippedInk =
          y >= 190 && x >= 312 && FontSheet[(y - 190) * FontSheetWidth + cell * 16 + (x - 312)];
      ASSERT_EQ(page[y * 320 + x], tone(x, y) + (ink || clippedInk ? 8 : 0)) << x << "," << y;
      inked += ink;
    }
  }
  // Requires real ink, so a glyph that draws nothing cannot pass the loop above.
  EXPECT_GT(inked, 50);
}

TEST(Text, EveryPageIsCentredByItsParityAndAdvances) {
  ShowRig rig;
  buildRowOffsetTable(rig.show());
  for (int p = 0; p < 10; ++p) {
    rig.show().pageBuffer.fill(0);
    rig.show().state.pageIndex = static_cast<uint16_t>(p);
    drawTextPage(rig.show());
    // Picture −1 leaves the page blank. Even pages centre on column 128 and odd pages on 192, as
    // expectedPage works out.
    const PageBuffer expected = expectedPage(-1, p, p % 2 == 0);  // the ink alone
    EXPECT_EQ(rig.show().pageBuffer, expected) << "page " << p;
    // The page index wraps from 9 back to 0.
    EXPECT_EQ(rig.show().state.pageIndex, (p + 1) % 10);
  }
}

TEST(Text, TheLastPageIsOneSmileyAtColumn185Row100) {
  ShowRig rig;
  buildRowOffsetTable(rig.show());
  rig.show().state.pageIndex = 9;
  drawTextPage(rig.show());
  // Bounding box of every lit pixel, checked against the smiley's placement below.
  int minX = 320, minY = 200, maxX = -1;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if (rig.show().pageBuffer[y * 320 + x]) {
        minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x);
        // The page starts at 0, so ink lifts each pixel to exactly 8.
        ASSERT_EQ(rig.show().pageBuffer[y * 320 + x], 8);
        ASSERT_TRUE(FontSheet[(y - 100) * FontSheetWidth + ('>' - 32) * 16 + (x - 185)]);
      }
  EXPECT_EQ(minX, 185);  // 128 - (15 >> 1) + 64
  EXPECT_EQ(maxX, 197);  // the smiley's 13 columns
  EXPECT_EQ(minY, 100);  // row 4 + 6 * 16
}

TEST(Slide, StepDrawsTheStripAndOnlyTheBandItHasJustUncovered) {
  const struct {
    int x, previous;
    int bandFrom, bandTo;  // columns copied from the page buffer
  } cases[] = {
      {10, 10, 0, 0},        // no move: the strip alone
      {16, 10, 10, 16},      // moved right: band on its left
      {10, 16, 74, 80},      // moved left: band on its right
      {256, 250, 250, 256},  // arriving at the right edge
      {192, 198, 256, 262},  // bouncing back from the right: band inside the empty columns
      {0, 6, 64, 70},        // arriving at the left edge from the right
  };
  for (const auto& c : cases) {
    ShowRig rig;
    rig.show().strips = {taggedStrip(0), taggedStrip(1)};
    rig.show().state.stripIndex = 1;
    for (int i = 0; i < 64000; ++i) rig.show().pageBuffer[i] = static_cast<uint8_t>(i % 199);
    auto& frame = rig.pc.vga.frameBuffer;
    frame.fill(Untouched);
    slideStep(*rig.program, c.x, c.previous);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        // Strip 1 fills [x, x + 64), the page fills the just-uncovered band, and every other byte
        // must stay untouched. For example, x 16 from 10 draws the strip at 16..79 and copies page
        // columns 10..15.
        const uint8_t expected = x >= c.x && x < c.x + 64 ? rig.show().strips[1][y * 64 + x - c.x]
                                 : x >= c.bandFrom && x < c.bandTo
                                     ? rig.show().pageBuffer[y * 320 + x]
                                     : Untouched;
        ASSERT_EQ(frame[y * 320 + x], expected)
            << c.x << " from " << c.previous << " at " << x << "," << y;
      }
    }
  }
}

TEST(Slide, UncoversThePictureSideAndEndsOnTheOtherEdge) {
  for (uint16_t side : {SideLeft, SideRight}) {
    ShowRig rig;
    rig.show().strips = {taggedStrip(0), taggedStrip(1)};
    rig.show().state.side = side;
    for (int i = 0; i < 64000; ++i) rig.show().pageBuffer[i] = static_cast<uint8_t>(i % 251);
    int frames = 0;
    rig.frames.onFrame = [&](uint64_t, const Vga&) { ++frames; };
    slideStrip(*rig.program, rig.pacer);
    // Counted retraces plus the state after return make 198 slide frames, the same count slideEnd
    // allows.
    EXPECT_EQ(frames + 1, 198);
    const bool left = side == SideLeft;
    // A left side ends with the page in columns 0..255 and strip 0 at 256. A right side ends with
    // the page in 64..319 and the strip at 0.
    EXPECT_TRUE(sameColumns(rig.pc.vga.frameBuffer, rig.show().pageBuffer, left ? 0 : 64,
                            left ? 256 : 320));
    EXPECT_TRUE(stripAt(rig.pc.vga.frameBuffer, rig.show().strips[0], left ? 256 : 0));
  }
}

}  // namespace
}  // namespace kv::test
