// The floor for presenting a frame in a window: the least an SDL program can do to show a
// 320x200 8-bit frame at W x H. Each frame goes through a palette into a streaming texture,
// is copied to the whole window in one nearest-neighbour pass and presented. Prints the CPU time
// per presented frame.
//   sdl_floor [FRAMES [WIDTH HEIGHT]]
#include <SDL.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 700;
  int width = argc > 3 ? std::atoi(argv[2]) : 1280, height = argc > 3 ? std::atoi(argv[3]) : 960;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("floor", 0, 0, width, height, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                      SDL_TEXTUREACCESS_STREAMING, 320, 200)
                                  : nullptr;
  if (!texture) {
    std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
    return 1;
  }
  std::vector<uint8_t> screen(320 * 200);
  std::vector<uint32_t> pixels(screen.size());
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | uint32_t(i) * 0x010101u;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (int f = 0; f < frames; ++f) {
    for (size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<uint8_t>(i + size_t(f));
    for (size_t i = 0; i < screen.size(); ++i) pixels[i] = palette[screen[i]];
    SDL_UpdateTexture(texture, nullptr, pixels.data(), 320 * 4);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
  }
  getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  std::printf("%.3f ms per frame (%s, %dx%d)\n", (seconds(after) - seconds(before)) * 1e3 / frames,
              SDL_GetCurrentVideoDriver(), width, height);
  SDL_Quit();
  return 0;
}
