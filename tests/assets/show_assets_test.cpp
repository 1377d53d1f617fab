// The converted assets and the constant tables: the limits the show relies on, checked on the
// data as it is built into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace kv {
namespace {

uint8_t fontInk(int cell, int row, int column) {
  return FontSheet[row * FontSheetWidth + cell * FontCellWidth + column];
}

std::vector<std::vector<std::string>> pages() {
  std::vector<std::vector<std::string>> out(1);
  std::string line;
  for (uint8_t b : TextPages) {
    if (b == 0)
      out.emplace_back();
    else if (b == '\n')
      out.back().push_back(line), line.clear();
    else
      line.push_back(static_cast<char>(b));
  }
  out.pop_back();  // nothing follows the last NUL
  return out;
}

int measure(const std::string& line) {
  int w = 0;
  for (unsigned char c : line) w += GlyphWidths[c - 32] + 2;
  return w;
}

TEST(Font, WidthsAreTheAgreedOnes) {
  const std::pair<int, std::string_view> byWidth[] = {
      {3, "!',.1:;Iil`"},
      {5, " ()j"},
      {8, "ft"},
      {9, "+\""},
      {11, "#$-/=^abcdeghknopqrsuvxyz{}|"},
      {13, "%&*023456789<>?ABCDEFGHJKLNOPQRSTUVXYZ[]_\\"},
      {14, "@"},
      {15, "MWmw"}};
  int seen = 0;
  for (const auto& [width, chars] : byWidth) {
    for (char c : chars) {
      EXPECT_EQ(GlyphWidths[c - 32], width) << "'" << c << "'";
      ++seen;
    }
  }
  EXPECT_EQ(seen, FontCells);
}

TEST(Font, InkStaysWithinEachGlyphAndUsesAllRows) {
  std::array<bool, FontRows> rowUsed{};
  for (int cell = 0; cell < FontCells; ++cell) {
    int ink = 0;
    for (int r = 0; r < FontRows; ++r) {
      for (int j = 0; j < FontCellWidth; ++j) {
        const uint8_t v = fontInk(cell, r, j);
        ASSERT_LE(v, 1);
        EXPECT_FALSE(v && j >= GlyphWidths[cell]) << "cell " << cell << " row " << r;
        ink += v;
        rowUsed[r] = rowUsed[r] || v;
      }
    }
    if (cell == 0) {
      EXPECT_EQ(ink, 0) << "the space";
    } else {
      EXPECT_GT(ink, 0) << "cell " << cell;
    }
  }
  for (int r = 0; r < FontRows; ++r) EXPECT_TRUE(rowUsed[r]) << "row " << r;
}

TEST(TextPages, TenPagesOfTwelveLinesWithinTheWidthAndTheFont) {
  ASSERT_FALSE(TextPages.empty());
  EXPECT_EQ(TextPages.back(), 0);
  const auto all = pages();
  ASSERT_EQ(all.size(), 10u);
  int widest = 0;
  for (const auto& page : all) {
    EXPECT_EQ(page.size(), 12u);
    for (const std::string& line : page) {
      for (unsigned char c : line) EXPECT_TRUE(c >= 32 && c <= 125) << line;
      widest = std::max(widest, measure(line));
    }
  }
  EXPECT_LE(widest, PageMaxLineWidth);
  // The last page holds a single smiley on its seventh line.
  for (int l = 0; l < 12; ++l) EXPECT_EQ(all[9][l], l == 6 ? ">" : "") << "line " << l;
}

TEST(EndScreen, FrameTitleAndClosingLineAreWhereTheLayoutPutsThem) {
  auto ch = [](int row, int col) { return EndScreen[(row * 80 + col) * 2]; };
  auto attr = [](int row, int col) { return EndScreen[(row * 80 + col) * 2 + 1]; };
  auto inSegment = [](int col) {
    return (col >= 1 && col <= 5) || (col >= 15 && col <= 24) || (col >= 34 && col <= 43) ||
           (col >= 54 && col <= 63) || (col >= 74 && col <= 78);
  };
  EXPECT_EQ(ch(0, 0), 0xDA);
  EXPECT_EQ(ch(0, 79), 0xBF);
  EXPECT_EQ(ch(9, 0), 0xC0);
  EXPECT_EQ(ch(9, 79), 0xD9);
  for (int row : {0, 9}) {
    std::vector<uint8_t> shades;
    for (int col = 1; col < 79; ++col) {
      EXPECT_EQ(ch(row, col), inSegment(col) ? 0xC4 : ' ') << row << "," << col;
      if (inSegment(col)) shades.push_back(attr(row, col));
    }
    // Shaded: all three attributes occur along the line.
    for (uint8_t a : {0x0F, 0x07, 0x08})
      EXPECT_NE(std::find(shades.begin(), shades.end(), a), shades.end()) << "row " << row;
  }
  for (int row = 1; row <= 8; ++row) {
    const bool sides = row <= 2 || row >= 7;
    EXPECT_EQ(ch(row, 0), sides ? 0xB3 : ' ') << row;
    EXPECT_EQ(ch(row, 79), sides ? 0xB3 : ' ') << row;
  }
  std::string title, closing;
  for (int col = 0; col < 80; ++col) {
    if (col >= 21 && col <= 53) {
      title.push_back(static_cast<char>(ch(1, col)));
      EXPECT_EQ(attr(1, col), 0x0F);
    } else if (col > 0 && col < 79) {
      EXPECT_EQ(ch(1, col), ' ') << col;
    }
    if (col >= 47 && col <= 73) {
      closing.push_back(static_cast<char>(ch(8, col)));
    } else if (col > 0 && col < 79) {
      EXPECT_EQ(ch(8, col), ' ') << col;
    }
  }
  EXPECT_NE(title.front(), ' ');
  EXPECT_NE(title.back(), ' ');
  EXPECT_NE(closing.front(), ' ');
  EXPECT_NE(closing.back(), ' ');
  EXPECT_NE(closing.find("2026"), std::string::npos);
  // The four credit lines are centred.
  for (int row = 3; row <= 6; ++row) {
    int first = 0, last = 79;
    while (first < 80 && ch(row, first) == ' ') ++first;
    while (last >= 0 && ch(row, last) == ' ') --last;
    ASSERT_LT(first, last) << "row " << row;
    EXPECT_LE(std::abs(first - (79 - last)), 1) << "row " << row;
  }
  for (int i = 1; i < EndScreenBytes; i += 2)
    EXPECT_TRUE(EndScreen[i] == 0x07 || EndScreen[i] == 0x08 || EndScreen[i] == 0x0F) << i;
}

TEST(ImageAssets, ValuesStayInTheirBanksAroundTheirBackgrounds) {
  for (const Picture& picture : Pictures) {
    EXPECT_LE(*std::max_element(picture.begin(), picture.end()), PictureMaxValue);
    // Tone 0, the background that merges with the empty screen, covers 45 to 58 percent.
    const auto background = std::count(picture.begin(), picture.end(), 0);
    EXPECT_GE(background * 100, 45 * picture.size());
    EXPECT_LE(background * 100, 58 * picture.size());
  }
  // The strips' backgrounds, black once shifted: 7 in strip 0, 1 in strip 1.
  const uint8_t backgrounds[StripCount] = {7, 1};
  for (int s = 0; s < StripCount; ++s) {
    const StripImage& strip = StripImages[s];
    EXPECT_GE(*std::min_element(strip.begin(), strip.end()), StripMinValue);
    EXPECT_LE(*std::max_element(strip.begin(), strip.end()), StripMaxValue);
    std::array<int, 8> counts{};
    for (uint8_t v : strip) ++counts[v & 7];
    EXPECT_EQ(std::max_element(counts.begin(), counts.end()) - counts.begin(), backgrounds[s])
        << "strip " << s;
  }
}

TEST(MotionTables, RangesStepsAndBounces) {
  struct Case {
    const char* name;
    std::vector<uint16_t> table;
    int end, maxStep;
    std::vector<int> arrivals, lows;
  };
  const Case cases[] = {
      {"SlideTable",
       {SlideTable.begin(), SlideTable.end()},
       256,
       6,
       {70, 105, 133, 155, 173, 187, 198},
       {192, 224, 240, 248, 252, 254}},
      {"DropHeights",
       {DropHeights.begin(), DropHeights.end()},
       200,
       5,
       {68, 103, 131, 153, 171, 182},
       {168, 184, 192, 196, 198}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.table.front(), 0) << c.name;
    EXPECT_EQ(c.table.back(), c.end) << c.name;
    for (size_t i = 0; i < c.table.size(); ++i) {
      EXPECT_LE(c.table[i], c.end) << c.name << " " << i;
      if (i > 0) {
        EXPECT_LE(std::abs(c.table[i] - c.table[i - 1]), c.maxStep) << c.name << " " << i;
      }
    }
    // Arrivals: the frames (from 1) at which the end value is reached; lows: the turning point
    // of each bounce between two arrivals.
    std::vector<int> arrivals, lows;
    int low = c.end;
    for (size_t i = 0; i < c.table.size(); ++i) {
      if (c.table[i] == c.end) {
        if (!arrivals.empty()) lows.push_back(low);
        arrivals.push_back(static_cast<int>(i) + 1);
        low = c.end;
      }
      low = std::min<int>(low, c.table[i]);
    }
    EXPECT_EQ(arrivals, c.arrivals) << c.name;
    EXPECT_EQ(lows, c.lows) << c.name;
  }
}

TEST(Palette, UnusedEntriesAndTheInkBank) {
  for (int i = 32; i < 256; ++i) {
    EXPECT_EQ(Palette[i * 3], 45);
    EXPECT_EQ(Palette[i * 3 + 1], 12);
    EXPECT_EQ(Palette[i * 3 + 2], 2);
  }
  // Ink over the background tone is white; the strips' backgrounds (17 and 31) are black.
  EXPECT_EQ(Palette[8 * 3] + Palette[8 * 3 + 1] + Palette[8 * 3 + 2], 3 * 63);
  for (int i : {17, 31}) EXPECT_EQ(Palette[i * 3] + Palette[i * 3 + 1] + Palette[i * 3 + 2], 0);
  for (uint8_t v : Palette) EXPECT_LE(v, 63);
}

}  // namespace
}  // namespace kv
