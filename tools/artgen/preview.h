#pragma once
// Previews of the artwork as the show displays it: RGB PNGs at display aspect, and mock screens
// with a picture, a strip and light text lines over the picture.

#include <string>
#include <vector>

#include "raster.h"

namespace artgen {

// images: picture0, picture1, picture2, strip0, strip1 as stored values.
bool writePreviews(const std::string& dir, const std::vector<IndexedImage>& images);

}  // namespace artgen
