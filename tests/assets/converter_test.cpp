// The asset converter: what it accepts from small sources, and the file:line errors for every
// broken limit of the formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "assetc.h"
#include "support/temp_folder.h"

namespace {

using assetc::Font;
using assetc::Image;

// A complete font source: every glyph 5 wide with one ink column; one glyph may be replaced.
std::string fontSource(int replaceCode = -1, const std::string& replacement = "") {
  std::string text = "; test font\n";
  for (int code = 0x20; code <= 0x7D; ++code) {
    if (code == replaceCode) {
      text += replacement;
      continue;
    }
    char header[32];
    std::snprintf(header, sizeof header, "glyph %02X 5\n", code);
    text += header;
    for (int r = 0; r < 16; ++r) text += code == 0x20 ? ".....\n" : "#....\n";
    text += "\n";
  }
  return text;
}

std::string glyphBlock(const char* header, int rows, const std::string& row) {
  std::string text = std::string(header) + "\n";
  for (int r = 0; r < rows; ++r) text += row + "\n";
  return text;
}

Font testFont() {
  return assetc::parseFont(fontSource(), "font.txt");
}

// Ten pages of twelve lines, with the given text standing in for page 1 when not empty.
std::string pagesSource(const std::string& firstPage = "", int count = 10) {
  std::string text = "%% pages\n";
  for (int p = 0; p < count; ++p) {
    text += "%% page\n";
    if (p == 0 && !firstPage.empty()) {
      text += firstPage;
      continue;
    }
    for (int l = 0; l < 12; ++l) text += l == 6 ? "Hei\n" : "\n";
  }
  return text + "%% end\n";
}

std::string endScreenSource(int textRows = 10,
                            const std::string& attributeRow = std::string(80, '7')) {
  std::string text = "%% text\n";
  for (int r = 0; r < textRows; ++r) text += r == 0 ? "┌──┐ Hei\n" : "\n";
  text += "%% attributes\n";
  for (int r = 0; r < 10; ++r) text += (r == 9 ? attributeRow : std::string(80, 'F')) + "\n";
  return text;
}

std::string errorOf(const std::function<void()>& convert) {
  try {
    convert();
  } catch (const assetc::SourceError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Converter, AcceptsGoodSourcesAndEncodesThemAsTheShowStoresThem) {
  const Font font = testFont();
  EXPECT_EQ(font.widths[0x41 - 32], 5);
  EXPECT_EQ(font.sheet[0 * 94 * 16 + (0x41 - 32) * 16], 1);
  EXPECT_EQ(font.sheet[15 * 94 * 16 + (0x41 - 32) * 16 + 1], 0);

  const auto pages = assetc::parsePages(pagesSource("Æ Ø Å æ ø å\n☺ ☹ ●\n\n\n\n\n\n\n\n\n\n\n"),
                                        "pages.txt", font);
  const std::string expectedStart = "[ \\ ] { | }\n> < ^\n\n";
  ASSERT_GE(pages.size(), expectedStart.size());
  EXPECT_EQ(std::string(pages.begin(), pages.begin() + expectedStart.size()), expectedStart);
  EXPECT_EQ(std::count(pages.begin(), pages.end(), 0), 10);
  EXPECT_EQ(std::count(pages.begin(), pages.end(), '\n'), 120);
  EXPECT_EQ(pages.back(), 0);

  const auto screen = assetc::parseEndScreen(endScreenSource(), "end.txt");
  ASSERT_EQ(screen.size(), 1600u);
  const uint8_t expectedRow[] = {0xDA, 0x0F, 0xC4, 0x0F, 0xC4, 0x0F, 0xBF, 0x0F, ' ', 0x0F, 'H'};
  EXPECT_TRUE(std::equal(std::begin(expectedRow), std::end(expectedRow), screen.begin()));
  EXPECT_EQ(screen[1 * 160], ' ');       // an empty row is blanks
  EXPECT_EQ(screen[9 * 160 + 1], 0x07);  // attribute digits are the attribute
}

TEST(Converter, RejectsBrokenLimitsWithFileAndLine) {
  const Font font = testFont();
  const std::string row16(16, '.');
  struct Case {
    const char* what;
    std::function<void()> convert;
    const char* error;
  };
  const Case cases[] = {
      {"ink beyond width",
       [&] {
         assetc::parseFont(fontSource(0x41, glyphBlock("glyph 41 5", 16, "..#..#")), "f.txt");
       },
       "f.txt:597: ink at column 5 beyond the width 5"},
      {"width 2",
       [&] { assetc::parseFont(fontSource(0x41, glyphBlock("glyph 41 2", 16, "#")), "f.txt"); },
       "width 2 outside 3-15"},
      {"width 16",
       [&] { assetc::parseFont(fontSource(0x41, glyphBlock("glyph 41 16", 16, "#")), "f.txt"); },
       "width 16 outside 3-15"},
      {"short glyph",
       [&] { assetc::parseFont(fontSource(0x41, glyphBlock("glyph 41 5", 15, "#")), "f.txt"); },
       "has 15 rows, not 16"},
      {"missing glyph", [&] { assetc::parseFont(fontSource(0x7D, ""), "f.txt"); },
       "glyph 7D missing"},
      {"duplicate glyph",
       [&] { assetc::parseFont(fontSource(0x41, glyphBlock("glyph 42 5", 16, "#")), "f.txt"); },
       "glyph 42 already defined"},
      {"code outside the font",
       [&] { assetc::parseFont(fontSource(0x41, glyphBlock("glyph 7E 5", 16, "#")), "f.txt"); },
       "glyph code 7E outside 20-7D"},
      {"ink in the space",
       [&] { assetc::parseFont(fontSource(0x20, glyphBlock("glyph 20 5", 16, "#")), "f.txt"); },
       "the space has ink"},
      {"row wider than the cell",
       [&] {
         assetc::parseFont(fontSource(0x41, glyphBlock("glyph 41 5", 16, row16 + ".")), "f.txt");
       },
       "row wider than 16 columns"},
      {"eleven lines",
       [&] { assetc::parsePages(pagesSource(std::string(11, '\n')), "p.txt", font); },
       "p.txt:2: page has 11 lines, not 12"},
      {"thirteen lines",
       [&] { assetc::parsePages(pagesSource(std::string(13, '\n')), "p.txt", font); },
       "p.txt:2: page has 13 lines, not 12"},
      {"nine pages", [&] { assetc::parsePages(pagesSource("", 9), "p.txt", font); },
       "9 pages, not 10"},
      {"a tilde",
       [&] { assetc::parsePages(pagesSource("a~\n" + std::string(11, '\n')), "p.txt", font); },
       "p.txt:3: character U+007E is not in the font"},
      {"a bracket written as itself",
       [&] { assetc::parsePages(pagesSource("[\n" + std::string(11, '\n')), "p.txt", font); },
       "character U+005B is not in the font"},
      {"an accented letter",
       [&] { assetc::parsePages(pagesSource("é\n" + std::string(11, '\n')), "p.txt", font); },
       "character U+00E9 is not in the font"},
      {"broken UTF-8",
       [&] { assetc::parsePages(pagesSource("\xC3\n" + std::string(11, '\n')), "p.txt", font); },
       "p.txt:3: invalid UTF-8"},
      // 33 characters of width 5 + 2 measure 231; one more measures 238.
      {"line of 238 pixels",
       [&] {
         assetc::parsePages(pagesSource(std::string(34, 'x') + "\n" + std::string(11, '\n')),
                            "p.txt", font);
       },
       "p.txt:3: line is 238 pixels wide, more than 232"},
      {"text outside a page", [&] { assetc::parsePages("stray\n" + pagesSource(), "p.txt", font); },
       "p.txt:1: text outside a page"},
      {"nine screen rows", [&] { assetc::parseEndScreen(endScreenSource(9), "e.txt"); },
       "e.txt:1: 9 text rows, not 10"},
      {"short attribute row",
       [&] { assetc::parseEndScreen(endScreenSource(10, std::string(79, '7')), "e.txt"); },
       "e.txt:22: attribute row is not 80 hex digits"},
      {"attribute not hex",
       [&] { assetc::parseEndScreen(endScreenSource(10, std::string(79, '7') + "G"), "e.txt"); },
       "attribute row is not 80 hex digits"},
      {"character outside code page 437",
       [&] { assetc::parseEndScreen("%% text\n€\n" + endScreenSource().substr(8), "e.txt"); },
       "e.txt:2: character U+20AC is not in code page 437"},
  };
  for (const Case& c : cases) {
    const std::string error = errorOf(c.convert);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Converter, ChecksPictureAndStripSizesAndValues) {
  Image picture{256, 200, std::vector<uint8_t>(256 * 200, 6)};
  EXPECT_NO_THROW(assetc::checkPicture(picture, "p.png"));
  picture.pixels[2 * 256 + 5] = 7;
  EXPECT_EQ(errorOf([&] { assetc::checkPicture(picture, "p.png"); }),
            "p.png:3: pixel (5, 2) value 7 outside 0-6");

  Image strip{64, 200, std::vector<uint8_t>(64 * 200, 1)};
  EXPECT_NO_THROW(assetc::checkStrip(strip, "s.png"));
  for (uint8_t bad : {0, 8}) {
    strip.pixels[199 * 64 + 63] = bad;
    EXPECT_EQ(errorOf([&] { assetc::checkStrip(strip, "s.png"); }),
              "s.png:200: pixel (63, 199) value " + std::to_string(bad) + " outside 1-7");
  }
  EXPECT_EQ(errorOf([&] { assetc::checkStrip(picture, "s.png"); }),
            "s.png:1: strip is 256x200, not 64x200");
}

TEST(Converter, ReadsBackTheIndicesOfAnIndexedPngAndRejectsOtherFiles) {
  const kv::test::TempFolder folder;
  const auto& dir = folder.path();
  Image image{7, 3, {}};
  for (int i = 0; i < 21; ++i) image.pixels.push_back(static_cast<uint8_t>(i % 8));
  const std::vector<uint8_t> palette(8 * 3, 30);
  const std::string png = (dir / "indices.png").string();
  assetc::writeIndexedPng(png, image, palette);
  const Image back = assetc::readIndexedPng(png);
  EXPECT_EQ(back.width, 7);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.pixels, image.pixels);

  const std::string notPng = (dir / "not.png").string();
  std::FILE* f = std::fopen(notPng.c_str(), "wb");
  std::fputs("GIF89a", f);
  std::fclose(f);
  EXPECT_NE(errorOf([&] { assetc::readIndexedPng(notPng); }).find("not a PNG file"),
            std::string::npos);
  EXPECT_NE(
      errorOf([&] { assetc::readIndexedPng((dir / "absent.png").string()); }).find("cannot open"),
      std::string::npos);
}

}  // namespace
