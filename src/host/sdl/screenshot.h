// Screenshots of what the window shows, saved as the next free kelvado-NNNN.png in the
// screenshots' folder (the current one when none is given; made when missing): paletted at the
// picture's own size (marked to show at 4:3), or `crisp`, enlarged to 4:3 (each column 5 times,
// each row 6). 320x200 and 640x400 both show at 4:3 with pixels 5 wide for 6 high.
// Thread rules: foreground only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace kv {

// Palette indices and the DAC they index (6-bit red, green, blue, 256 entries).
struct ShownPicture {
  const uint8_t* pixels;
  int width, height;
  const uint8_t* dac;
};

// The first of kelvado-0001.png to kelvado-9999.png in `folder` that does not exist; empty when
// all do.
std::filesystem::path freeScreenshotName(const std::filesystem::path& folder);

// A folder as the title names it: under $HOME as ~/...
std::string shownFolder(const std::filesystem::path& folder, const char* home);

struct SavedScreenshot {
  bool saved;
  std::string note;  // what the title says: the file saved, or why none was
};

// Saves the picture under the next free name in `folder`.
SavedScreenshot saveScreenshot(const ShownPicture& picture, bool crisp,
                               const std::filesystem::path& folder = {});

}  // namespace kv
