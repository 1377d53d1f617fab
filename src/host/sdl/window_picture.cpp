/*
 * Turns palette-index pictures into a streaming texture enlarged by a whole factor, then draws it
 * at 4:3 centred in the window, with an optional overlay, and presents. ensureTexture picks the
 * factor from the output height and remakes the texture only when that factor changes. fillPicture
 * applies the palette and the enlargement in one pass, and drawPicture stretches the result.
 */
#include "host/sdl/window_picture.h"

#include <algorithm>

#include "machine/vga.h"

namespace kv {

namespace {
constexpr int MaxFactor = 8;

// True when the texture was made anew.
bool ensureTexture(SDL_Renderer* renderer, WindowPicture& picture) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  // At ScreenHeight the factor rounds down, and at other heights it rounds up; for a 1080-row
  // output, 200 lines give 5 (1000 rows) and 400 give 3 (1200 rows).
  int factor = picture.height == ScreenHeight ? h / picture.height
                                              : (h + picture.height - 1) / picture.height;
  factor = std::clamp(factor, 1, MaxFactor);
  // The same factor with an existing texture keeps that texture.
  if (factor == picture.factor && picture.texture) return false;
  if (picture.texture) SDL_DestroyTexture(picture.texture);
  picture.texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                        picture.width * factor, picture.height * factor);
  // Linear scaling provides the smoothing for the final fit to the window.
  SDL_SetTextureScaleMode(picture.texture, SDL_ScaleModeLinear);
  picture.factor = factor;
  return true;
}
}  // namespace

void argbPalette(const uint8_t* rgb6, int count, uint32_t* out) {
  for (int i = 0; i < count; ++i)
    out[i] = 0xFF000000u | uint32_t(dacTo8Bit(rgb6[i * 3])) << 16 |
             uint32_t(dacTo8Bit(rgb6[i * 3 + 1])) << 8 | dacTo8Bit(rgb6[i * 3 + 2]);
}

bool fillPicture(SDL_Renderer* renderer, WindowPicture& picture, const uint8_t* pixels,
                 const uint32_t* palette) {
  const bool remade = ensureTexture(renderer, picture);
  const int factor = picture.factor;
  void* locked = nullptr;
  int pitch = 0;
  if (!picture.texture || SDL_LockTexture(picture.texture, nullptr, &locked, &pitch) != 0)
    return remade;
  auto* out = static_cast<uint8_t*>(locked);
  const size_t rowBytes = size_t(picture.width) * size_t(factor) * 4;
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out);
    const uint8_t* in = pixels + size_t(y) * size_t(picture.width);
    // Each source pixel fills factor adjacent output pixels of the row.
    for (int x = 0; x < picture.width; ++x, row += factor) std::fill_n(row, factor, palette[in[x]]);
    // The widened row is copied to the next factor - 1 rows; pitch may exceed rowBytes, so rows
    // are addressed by pitch.
    for (int copy = 1; copy < factor; ++copy) std::copy_n(out, rowBytes, out + copy * pitch);
    out += size_t(pitch) * size_t(factor);
  }
  SDL_UnlockTexture(picture.texture);
  return remade;
}

void drawPicture(SDL_Renderer* renderer, const WindowPicture& picture, SDL_Texture* overlay) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  SDL_Rect target{0, 0, w, h};
  // For example, 1920x1080 is wider than 4:3, so the picture is 1440 wide at x = 240.
  if (w * AspectHeight > h * AspectWidth)
    target.w = h * AspectWidth / AspectHeight;
  else
    target.h = w * AspectHeight / AspectWidth;
  target.x = (w - target.w) / 2;
  target.y = (h - target.h) / 2;
  // Only the bars beside a 4:3 picture need clearing.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  int right = target.x + target.w, bottom = target.y + target.h;
  SDL_Rect bars[2] = {{0, 0, target.x, h}, {right, 0, w - right, h}};
  // When the picture takes the full width, the bars go above and below it instead.
  if (target.w == w) bars[0] = {0, 0, w, target.y}, bars[1] = {0, bottom, w, h - bottom};
  for (const SDL_Rect& bar : bars)
    if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer, &bar);
  SDL_RenderCopy(renderer, picture.texture, nullptr, &target);
  // The overlay is stretched to the picture's rectangle, so its cells line up with the picture.
  if (overlay) SDL_RenderCopy(renderer, overlay, nullptr, &target);
  SDL_RenderPresent(renderer);
}

void freePicture(WindowPicture& picture) {
  if (picture.texture) SDL_DestroyTexture(picture.texture);
  picture.texture = nullptr;
  // Factor 0 forces fillPicture to make a new texture.
  picture.factor = 0;
}

}  // namespace kv
