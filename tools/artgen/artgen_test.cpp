// Checks of the generator's building blocks: dithering onto the palette ramps, the format rules
// every image must pass before it is written, and PNG round trips.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <numeric>

#include "png_io.h"
#include "raster.h"
#include "support/temp_folder.h"

namespace artgen {
namespace {

struct RampCase {
  const char* name;
  std::span<const RampStep> ramp;
  ArtKind kind;
};

const RampCase Ramps[] = {
    {"picture", PictureRamp, ArtKind::Picture},
    {"strip0", Strip0Ramp, ArtKind::Strip0},
    {"strip1", Strip1Ramp, ArtKind::Strip1},
};

GreyImage flat(int w, int h, double v) {
  return {w, h, std::vector<double>(static_cast<size_t>(w * h), v)};
}

double levelOf(std::span<const RampStep> ramp, uint8_t value) {
  for (const RampStep& s : ramp)
    if (s.value == value) return s.level;
  ADD_FAILURE() << "value " << int(value) << " is not on the ramp";
  return -1;
}

TEST(Ramps, LevelsMatchTheColoursThePaletteShows) {
  for (const RampCase& c : Ramps) {
    auto colours = displayColours(c.kind);
    // The channel that carries the ramp: blue for pictures, red for the strips.
    auto channel = [&](uint8_t v) {
      const Rgb& rgb = colours[v];
      return c.kind == ArtKind::Picture ? rgb.b : rgb.r;
    };
    double low = channel(c.ramp.front().value), high = channel(c.ramp.back().value);
    for (size_t i = 0; i < c.ramp.size(); ++i) {
      double shown = (channel(c.ramp[i].value) - low) / (high - low);
      EXPECT_NEAR(shown, c.ramp[i].level, 0.02) << c.name << " step " << i;
      if (i > 0) {
        EXPECT_GT(c.ramp[i].level, c.ramp[i - 1].level) << c.name << " step " << i;
      }
    }
  }
}

TEST(Dither, StepLevelsGiveTheirValueAndTheRangeIsClamped) {
  for (const RampCase& c : Ramps) {
    for (const RampStep& s : c.ramp) {
      IndexedImage out = dither(flat(16, 16, s.level), c.ramp);
      EXPECT_EQ(coverage(out, s.value), 1.0) << c.name << " value " << int(s.value);
    }
    EXPECT_EQ(coverage(dither(flat(8, 8, -0.5), c.ramp), c.ramp.front().value), 1.0) << c.name;
    EXPECT_EQ(coverage(dither(flat(8, 8, 1.5), c.ramp), c.ramp.back().value), 1.0) << c.name;
  }
}

// Over each 8x8 tile the mean shown level equals the grey level to within one threshold step,
// and only the two ramp steps around the grey level occur.
TEST(Dither, TilesAverageToTheGreyLevel) {
  for (const RampCase& c : Ramps) {
    for (int k = 0; k <= 100; ++k) {
      double grey = k / 100.0;
      IndexedImage out = dither(flat(8, 8, grey), c.ramp);
      double sum = 0;
      double lowest = 2, highest = -1;
      for (uint8_t v : out.pixels) {
        double level = levelOf(c.ramp, v);
        sum += level;
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
      }
      double widestStep = 0;
      for (size_t i = 1; i < c.ramp.size(); ++i)
        widestStep = std::max(widestStep, c.ramp[i].level - c.ramp[i - 1].level);
      EXPECT_NEAR(sum / 64, grey, widestStep / 64 + 1e-9) << c.name << " grey " << grey;
      EXPECT_LE(lowest, grey + 1e-9) << c.name << " grey " << grey;
      EXPECT_GE(highest, grey - 1e-9) << c.name << " grey " << grey;
      EXPECT_LE(highest - lowest, widestStep + 1e-9) << c.name << " grey " << grey;
    }
  }
}

// A picture with `background` pixels of tone 0 and the rest `other`.
IndexedImage picture(int background, uint8_t other) {
  IndexedImage img{PictureWidth, PictureHeight,
                   std::vector<uint8_t>(PictureWidth * PictureHeight, other)};
  std::fill_n(img.pixels.begin(), background, uint8_t{0});
  return img;
}

IndexedImage strip(uint8_t value, int height = StripHeight) {
  return {StripWidth, height,
          std::vector<uint8_t>(static_cast<size_t>(StripWidth * height), value)};
}

TEST(Format, AcceptsOnlyImagesWithinTheirLimits) {
  constexpr int Pixels = PictureWidth * PictureHeight;  // 51,200: 45% is 23,040, 58% 29,696
  struct Case {
    const char* name;
    IndexedImage image;
    ArtKind kind;
    bool fits;
  };
  const Case cases[] = {
      {"picture at 45%", picture(23040, 3), ArtKind::Picture, true},
      {"picture at 58%", picture(29696, 6), ArtKind::Picture, true},
      {"picture just under 45%", picture(23039, 3), ArtKind::Picture, false},
      {"picture just over 58%", picture(29697, 3), ArtKind::Picture, false},
      {"picture holding value 7", picture(Pixels / 2, 7), ArtKind::Picture, false},
      {"picture of strip size", strip(0), ArtKind::Picture, false},
      {"strip of background 7", strip(7), ArtKind::Strip0, true},
      {"strip of background 1", strip(1), ArtKind::Strip1, true},
      {"strip holding value 0", strip(0), ArtKind::Strip1, false},
      {"strip holding value 8", strip(8), ArtKind::Strip0, false},
      {"strip one row short", strip(1, StripHeight - 1), ArtKind::Strip1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatProblem(c.image, c.kind).empty(), c.fits)
        << c.name << ": " << formatProblem(c.image, c.kind);
}

class PngFiles : public ::testing::Test {
 protected:
  kv::test::TempFolder scratch;
  const std::filesystem::path& dir = scratch.path();
};

TEST_F(PngFiles, IndexedImagesReadBackValueForValue) {
  IndexedImage img{PictureWidth, PictureHeight, {}};
  for (int i = 0; i < PictureWidth * PictureHeight; ++i)
    img.pixels.push_back(static_cast<uint8_t>((i * 7 + i / 256) % 8));
  std::string path = dir / "art.png";
  ASSERT_TRUE(writeIndexedPng(path, img, displayColours(ArtKind::Picture)));
  auto back = readIndexedPng(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, img.width);
  EXPECT_EQ(back->height, img.height);
  EXPECT_EQ(back->pixels, img.pixels);
}

TEST_F(PngFiles, OtherFilesAreRefused) {
  std::string rgb = dir / "rgb.png", text = dir / "text.png";
  ASSERT_TRUE(writeRgbPng(rgb, 2, 2, std::vector<Rgb>(4, Rgb{1, 2, 3})));
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("not a png", f);
  std::fclose(f);
  EXPECT_FALSE(readIndexedPng(rgb));
  EXPECT_FALSE(readIndexedPng(text));
  EXPECT_FALSE(readIndexedPng(dir / "missing.png"));
  EXPECT_FALSE(
      writeIndexedPng(dir / "no" / "such" / "dir.png", strip(1), displayColours(ArtKind::Strip1)));
}

}  // namespace
}  // namespace artgen
