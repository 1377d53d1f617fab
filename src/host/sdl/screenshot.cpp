#include "host/sdl/screenshot.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "output/png_writer.h"

namespace kv {

namespace {
constexpr int AspectX = 5, AspectY = 6;  // a pixel's shape at 4:3
constexpr int MaxScreenshots = 9999;

// Each pixel repeated AspectX times across and AspectY times down.
std::vector<uint8_t> enlarged(const ShownPicture& p) {
  std::vector<uint8_t> out(size_t(p.width) * AspectX * size_t(p.height) * AspectY);
  for (int y = 0; y < p.height * AspectY; ++y)
    for (int x = 0; x < p.width * AspectX; ++x)
      out[size_t(y) * p.width * AspectX + x] =
          p.pixels[size_t(y / AspectY) * p.width + x / AspectX];
  return out;
}
}  // namespace

std::string freeScreenshotName() {
  for (int n = 1; n <= MaxScreenshots; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "kelvado-%04d.png", n);
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return name;
  }
  return {};
}

std::string saveScreenshot(const ShownPicture& picture, bool crisp) {
  const std::string name = freeScreenshotName();
  if (name.empty()) return "screenshot not saved: kelvado-0001.png to kelvado-9999.png all exist";
  const int width = picture.width, height = picture.height;
  std::string error;
  const bool saved = crisp ? writeIndexedPng(name, width * AspectX, height * AspectY,
                                             enlarged(picture).data(), picture.dac, &error)
                           : writeIndexedPng(name, width, height, picture.pixels, picture.dac,
                                             AspectX, AspectY, &error);
  if (!saved) {
    std::fprintf(stderr, "kelvado: screenshot not saved: %s\n", error.c_str());
    return "screenshot not saved (see the terminal)";
  }
  const std::string size =
      crisp ? std::to_string(width * AspectX) + "x" + std::to_string(height * AspectY) + ", 4:3"
            : std::to_string(width) + "x" + std::to_string(height) + ", paletted";
  return "saved " + name + " (" + size + ")";
}

}  // namespace kv
