// The window's icon: the desktop icon made from our art (packaging/icons/kelvado-128.png, put in
// the program by the build as its PNG bytes), given to the window (on X its _NET_WM_ICON).
// Thread rules: foreground only.
#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace kv {

// The PNG file's bytes (window_icon_png.cpp, written by the build).
extern const uint8_t WindowIconPng[];
extern const size_t WindowIconPngBytes;

// Decodes the icon and gives it to the window; false when it could not be decoded.
bool setWindowIcon(SDL_Window* window);

}  // namespace kv
