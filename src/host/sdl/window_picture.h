// Scaling: a picture of palette indices (the 320x200 frame buffer, or text mode's 640x400) shown
// in the window at 4:3. Pixels are first enlarged by a whole factor (sharp), then that image is
// fitted to the window with smoothing, so rows of unequal height do not show when 200 lines
// become 4:3. The whole enlargement is done while the palette is applied, into a streaming
// texture, so that the renderer makes one scaling pass a frame. Text is enlarged to at least the
// window's height, so that the smoothing only ever makes it smaller.
// Thread rules: foreground only (the window's renderer).
#pragma once
#include <SDL.h>

#include <cstdint>

namespace kv {

constexpr int AspectWidth = 320, AspectHeight = 240;  // 320x200 shown at 4:3

// A picture of palette indices and its texture, enlarged by a whole factor for the window's size.
struct WindowPicture {
  int width, height;
  SDL_Texture* texture = nullptr;
  int factor = 0;
};

// A DAC's colours (6-bit red, green, blue) as the window's ARGB.
void argbPalette(const uint8_t* rgb6, int count, uint32_t* out);

// Puts `pixels` (width x height indices into `palette`) in the picture's texture, made anew
// first when the window's size asks for another factor. True when it was made anew: the window
// then needs drawing again whole.
bool fillPicture(SDL_Renderer* renderer, WindowPicture& picture, const uint8_t* pixels,
                 const uint32_t* palette);
// Draws the picture at 4:3 in the middle of the window, black bars beside it, and `overlay` (when
// not null) over the picture at the same size, and presents.
void drawPicture(SDL_Renderer* renderer, const WindowPicture& picture, SDL_Texture* overlay);
void freePicture(WindowPicture& picture);

}  // namespace kv
