/*
 * Decodes the embedded PNG with libpng's simplified API into BGRA bytes and wraps those bytes in
 * an SDL surface for the window's icon.
 */
#include "host/sdl/window_icon.h"

#include <png.h>

#include <vector>

namespace kv {

bool setWindowIcon(SDL_Window* window) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, WindowIconPng, WindowIconPngBytes)) return false;
  image.format = PNG_FORMAT_BGRA;  // ARGB8888 in memory on a little-endian machine
  // PNG_IMAGE_SIZE follows the format set just above, so the buffer holds four bytes per pixel.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  // The surface uses the vector's memory and does not copy it, so it is freed before pixels goes
  // out of scope.
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
      pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 32,
      static_cast<int>(PNG_IMAGE_ROW_STRIDE(image)), SDL_PIXELFORMAT_BGRA32);
  if (!icon) return false;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
  return true;
}

}  // namespace kv
