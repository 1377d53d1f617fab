// Writes 8-bit indexed PNG files: a frame buffer with the DAC's palette. Each file is written
// under a temporary name and renamed into place when complete (see OutputFile).
#pragma once
#include <cstdint>
#include <string>

namespace kv {

// rgb6: 256 entries of 6-bit red, green, blue (as the DAC holds them). Returns false (with
// "path: reason" in `error`) when the file cannot be written; the final name is then untouched.
bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels,
                     const uint8_t* rgb6, std::string* error = nullptr);

// The same with the pixels' shape recorded (a pHYs chunk): each pixel aspectX wide for aspectY
// high. 320x200 shown at 4:3 has pixels 5 wide for 6 high.
bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels,
                     const uint8_t* rgb6, int aspectX, int aspectY, std::string* error);

}  // namespace kv
