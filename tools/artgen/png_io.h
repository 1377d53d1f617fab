#pragma once
// PNG files for the generator: 8-bit indexed art with its display palette, read-back of the same
// for verification, and RGB previews.

#include <array>
#include <optional>
#include <string>

#include "raster.h"

namespace artgen {

// Writes an 8-bit indexed PNG whose pixel values are the image's values; false on failure.
bool writeIndexedPng(const std::string& path, const IndexedImage& image,
                     const std::array<Rgb, 8>& palette);

// Reads an 8-bit indexed PNG back as stored values; nothing if the file is not one.
std::optional<IndexedImage> readIndexedPng(const std::string& path);

// Writes an 8-bit RGB PNG; pixels hold width * height colours.
bool writeRgbPng(const std::string& path, int width, int height, const std::vector<Rgb>& pixels);

}  // namespace artgen
