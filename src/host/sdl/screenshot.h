// Screenshots of what the window shows, saved in the current folder as the next free
// kelvado-NNNN.png: paletted at the picture's own size (marked to show at 4:3), or `crisp`,
// enlarged to 4:3 (each column 5 times, each row 6). 320x200 and 640x400 both show at 4:3 with
// pixels 5 wide for 6 high.
// Thread rules: foreground only.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

// Palette indices and the DAC they index (6-bit red, green, blue, 256 entries).
struct ShownPicture {
  const uint8_t* pixels;
  int width, height;
  const uint8_t* dac;
};

// The first of kelvado-0001.png to kelvado-9999.png that does not exist; empty when all do.
std::string freeScreenshotName();

// Saves the picture under the next free name. Returns what the window's title says about it; why
// a file could not be written goes to standard error.
std::string saveScreenshot(const ShownPicture& picture, bool crisp);

}  // namespace kv
