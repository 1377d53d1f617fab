#include "raster.h"

#include <algorithm>
#include <cmath>

namespace artgen {
namespace {

// The show's palette entries 0..31 (6-bit red, green, blue): picture tones, the same tones under
// text ink, strip 1's red ramp and strip 0's purple ramp.
constexpr std::array<std::array<uint8_t, 3>, 32> ShowPalette{{
    {13, 13, 35}, {13, 13, 17}, {13, 13, 20}, {13, 13, 23}, {13, 13, 26}, {13, 13, 29},
    {13, 13, 32}, {0, 0, 0},    {63, 63, 63}, {46, 46, 63}, {49, 49, 63}, {52, 52, 63},
    {55, 55, 63}, {58, 58, 63}, {61, 61, 63}, {0, 0, 0},    {0, 33, 0},   {0, 0, 0},
    {24, 0, 0},   {32, 0, 0},   {52, 0, 0},   {60, 0, 0},   {40, 0, 0},   {16, 0, 0},
    {0, 0, 30},   {9, 0, 9},    {18, 0, 18},  {27, 0, 27},  {36, 0, 36},  {45, 0, 45},
    {36, 0, 36},  {0, 0, 0},
}};

// Classic recursive Bayer matrix, thresholds 0..63.
constexpr std::array<std::array<int, 8>, 8> makeBayer() {
  std::array<std::array<int, 8>, 8> m{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int v = 0;
      for (int bit = 0; bit < 3; ++bit) {
        int bx = (x >> bit) & 1, by = (y >> bit) & 1;  // finest bit weighs most
        v = v * 4 + ((bx ^ by) << 1 | by);
      }
      m[y][x] = v;
    }
  return m;
}
constexpr auto Bayer = makeBayer();

}  // namespace

// Picture tones step evenly in blue from tone 1 (17) to tone 0 (35).
const std::array<RampStep, 7> PictureRamp{
    {{1, 0.0}, {2, 1 / 6.0}, {3, 2 / 6.0}, {4, 3 / 6.0}, {5, 4 / 6.0}, {6, 5 / 6.0}, {0, 1.0}}};
// Red levels 0, 16, 24, 32, 40, 52, 60 of the peak 60.
const std::array<RampStep, 7> Strip1Ramp{{{1, 0.0},
                                          {7, 16 / 60.0},
                                          {2, 24 / 60.0},
                                          {3, 32 / 60.0},
                                          {6, 40 / 60.0},
                                          {4, 52 / 60.0},
                                          {5, 1.0}}};
// Purple levels 0, 9, 18, 27, 36, 45 of the peak 45 (value 6 shows the same as 4).
const std::array<RampStep, 6> Strip0Ramp{
    {{7, 0.0}, {1, 0.2}, {2, 0.4}, {3, 0.6}, {4, 0.8}, {5, 1.0}}};

GreyImage render(int width, int height, int n, const std::function<double(double, double)>& shade) {
  GreyImage img{width, height, std::vector<double>(static_cast<size_t>(width * height))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) sum += shade(x + (sx + 0.5) / n, y + (sy + 0.5) / n);
      img.pixels[static_cast<size_t>(y * width + x)] = sum / (n * n);
    }
  return img;
}

IndexedImage dither(const GreyImage& grey, std::span<const RampStep> ramp) {
  IndexedImage out{grey.width, grey.height, std::vector<uint8_t>(grey.pixels.size())};
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x) {
      double v = std::clamp(grey.at(x, y), ramp.front().level, ramp.back().level);
      size_t i = 0;
      while (i + 2 < ramp.size() && v >= ramp[i + 1].level) ++i;
      double t = (v - ramp[i].level) / (ramp[i + 1].level - ramp[i].level);
      double threshold = (Bayer[y & 7][x & 7] + 0.5) / 64.0;
      out.pixels[static_cast<size_t>(y * grey.width + x)] =
          t > threshold ? ramp[i + 1].value : ramp[i].value;
    }
  return out;
}

Rgb showColour(int index) {
  auto to8 = [](uint8_t c) { return static_cast<uint8_t>(c * 255 / 63); };
  const auto& e = ShowPalette[static_cast<size_t>(index & 31)];
  return {to8(e[0]), to8(e[1]), to8(e[2])};
}

std::array<Rgb, 8> displayColours(ArtKind kind) {
  int first = kind == ArtKind::Picture ? 0 : kind == ArtKind::Strip1 ? 0x10 : 0x18;
  std::array<Rgb, 8> out{};
  for (int v = 0; v < 8; ++v) out[static_cast<size_t>(v)] = showColour(first + v);
  return out;
}

double coverage(const IndexedImage& image, uint8_t value) {
  auto n = std::count(image.pixels.begin(), image.pixels.end(), value);
  return static_cast<double>(n) / static_cast<double>(image.pixels.size());
}

std::string formatProblem(const IndexedImage& image, ArtKind kind) {
  bool picture = kind == ArtKind::Picture;
  int width = picture ? PictureWidth : StripWidth, height = PictureHeight;  // strips are as tall
  if (image.width != width || image.height != height ||
      image.pixels.size() != static_cast<size_t>(width * height))
    return "wrong size";
  int lowest = picture ? 0 : 1, highest = picture ? 6 : 7;
  for (uint8_t v : image.pixels)
    if (v < lowest || v > highest) return "value " + std::to_string(v) + " out of range";
  if (picture) {
    double share = coverage(image, 0);
    if (share < MinBackground || share > MaxBackground)
      return "background tone covers " + std::to_string(share * 100) + "%";
  }
  return {};
}

}  // namespace artgen
