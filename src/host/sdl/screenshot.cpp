/*
 * Saves the shown picture as the first free numbered PNG, creating the folder when one is given.
 * It returns a note for the title either way. Crisp pictures are enlarged pixel by pixel to 4:3.
 * Others keep their own size and pass the 5:6 pixel shape to the writer.
 */
#include "host/sdl/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "output/png_writer.h"

namespace kv {

namespace {
constexpr int AspectX = 5, AspectY = 6;  // a pixel's shape at 4:3
constexpr int MaxScreenshots = 9999;

// Each pixel repeated AspectX times across and AspectY times down.
std::vector<uint8_t> enlarged(const ShownPicture& p) {
  // A 320x200 picture becomes 1600x1200 bytes.
  std::vector<uint8_t> out(size_t(p.width) * AspectX * size_t(p.height) * AspectY);
  // Each output pixel takes its source at (x/5, y/6): output (12, 13) copies source (2, 2).
  for (int y = 0; y < p.height * AspectY; ++y)
    for (int x = 0; x < p.width * AspectX; ++x)
      out[size_t(y) * p.width * AspectX + x] =
          p.pixels[size_t(y / AspectY) * p.width + x / AspectX];
  return out;
}
}  // namespace

std::filesystem::path freeScreenshotName(const std::filesystem::path& folder) {
  for (int n = 1; n <= MaxScreenshots; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "kelvado-%04d.png", n);
    std::error_code ec;
    // An error while checking makes exists return false, so that name is returned as free.
    if (!std::filesystem::exists(folder / name, ec)) return folder / name;
  }
  return {};
}

std::string shownFolder(const std::filesystem::path& folder, const char* home) {
  const std::string path = folder.string();
  const std::string_view prefix = home ? home : "";
  // A home of one character, such as "/", is not shortened. The boundary check keeps home /home/a
  // from matching /home/ab/x.png. With home /home/a, /home/a/shots/k.png shows as ~/shots/k.png.
  if (prefix.size() > 1 && path.starts_with(prefix) &&
      (path.size() == prefix.size() || path[prefix.size()] == '/'))
    return std::string("~").append(path, prefix.size());
  return path;
}

SavedScreenshot saveScreenshot(const ShownPicture& picture, bool crisp,
                               const std::filesystem::path& folder) {
  std::error_code ec;
  // An empty folder means the current one, which is not created.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) return {false, "screenshot not saved: " + folder.string() + ": " + ec.message()};
  const std::filesystem::path name = freeScreenshotName(folder);
  if (name.empty())
    return {false, "screenshot not saved: kelvado-0001.png to kelvado-9999.png all exist"};
  const int width = picture.width, height = picture.height;
  std::string error;
  // Crisp writes the enlarged bytes at five and six times the size. Otherwise the original pixels
  // are written with the 5:6 shape as extra arguments.
  const bool saved = crisp ? writeIndexedPng(name.string(), width * AspectX, height * AspectY,
                                             enlarged(picture).data(), picture.dac, &error)
                           : writeIndexedPng(name.string(), width, height, picture.pixels,
                                             picture.dac, AspectX, AspectY, &error);
  if (!saved) return {false, "screenshot not saved: " + error};
  const std::string size =
      crisp ? std::to_string(width * AspectX) + "x" + std::to_string(height * AspectY) + ", 4:3"
            : std::to_string(width) + "x" + std::to_string(height) + ", paletted";
  // With no folder given, the bare file name is shown.
  const std::string shown = folder.empty() ? name.string() : shownFolder(name, std::getenv("HOME"));
  return {true, "saved " + shown + " (" + size + ")"};
}

}  // namespace kv
