// Writes 8-bit indexed PNG files: a frame buffer with the DAC's palette.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

// rgb6: 256 entries of 6-bit red, green, blue (as the DAC holds them). Returns false (with errno
// or a libpng error reported in `error`) when the file cannot be written.
bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels,
                     const uint8_t* rgb6, std::string* error = nullptr);

}  // namespace kv
