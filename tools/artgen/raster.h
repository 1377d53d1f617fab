#pragma once
// Images as the generator handles them: grey renders in 0..1 (1 = brightest), turned into stored
// values by ordered dithering over a ramp of the palette entries the show will display.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace artgen {

constexpr int PictureWidth = 256, PictureHeight = 200;
constexpr int StripWidth = 64, StripHeight = 200;
// The show's 320x200 screen is displayed at 4:3, so a pixel is 5/6 as wide as it is tall.
// Renderers work in display units where one unit is one pixel row.
constexpr double PixelAspect = 5.0 / 6.0;

struct GreyImage {
  int width = 0, height = 0;
  std::vector<double> pixels;  // row-major, 0 (darkest) .. 1 (brightest)
  double at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

struct IndexedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // row-major stored values
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// One step of a ramp: a stored value and how bright it shows (0..1).
struct RampStep {
  uint8_t value;
  double level;
};

// Renders a grey image with n x n samples per pixel; shade(x, y) takes continuous pixel
// coordinates (0,0 is the top-left corner of the top-left pixel).
GreyImage render(int width, int height, int n, const std::function<double(double, double)>& shade);

// Ordered 8x8 Bayer dithering of each pixel between the two ramp steps around its grey level.
IndexedImage dither(const GreyImage& grey, std::span<const RampStep> ramp);

// Ramps in order of brightness, as the palette shows them.
extern const std::array<RampStep, 7> PictureRamp;  // tone 1 darkest .. tone 6, then tone 0
extern const std::array<RampStep, 7> Strip1Ramp;   // red: 1 (black), 7, 2, 3, 6, 4, 5
extern const std::array<RampStep, 6> Strip0Ramp;   // purple: 7 (black), 1, 2, 3, 4, 5

// The show's palette entry 0..31 as an 8-bit colour.
Rgb showColour(int index);

// The display colour of stored value v (0..7) in each image kind, 8 bits per channel.
enum class ArtKind { Picture, Strip0, Strip1 };
std::array<Rgb, 8> displayColours(ArtKind kind);

// Share of pixels holding the given value, 0..1.
double coverage(const IndexedImage& image, uint8_t value);

// The pictures' background tone must fill 45% to 58% of each picture.
constexpr double MinBackground = 0.45, MaxBackground = 0.58;

// What keeps the image from fitting its format (size, value range, background share of a
// picture), or an empty string when it fits.
std::string formatProblem(const IndexedImage& image, ArtKind kind);

}  // namespace artgen
