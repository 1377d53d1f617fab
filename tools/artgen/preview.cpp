#include "preview.h"

#include <array>
#include <cmath>
#include <string_view>

#include "png_io.h"

namespace artgen {
namespace {

// A stand-in for the show's font: 3x5 block letters drawn with 3-pixel strokes (9x15 glyphs).
// Each letter is five rows of three bits, top row first, leftmost column in the high bit.
constexpr std::array<uint16_t, 26> Letters{{
    075575, 065656, 074447, 065556, 074647, 074644, 074557, 055755, 072227,
    011157, 055655, 044447, 057555, 075555, 075557, 075744, 075571, 075655,
    074717, 072222, 055557, 055552, 055575, 055255, 055222, 071247,
}};

constexpr std::array<std::string_view, 12> MockPage{
    {"", "KELVADO PARTY", "", "THE BIGGEST COMPUTER", "PARTY IN THE NORTH", "",
     "MUSIC DEMO GRAPHICS", "AND GAMES", "", "FOUR DAYS OF FUN", "BRING YOUR COMPUTER", ""}};

constexpr int GlyphAdvance = 11;

struct Canvas {
  int width, height;
  std::vector<Rgb> pixels;
  Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w * h), Rgb{40, 40, 40}) {}
  Rgb& at(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
};

void blit(Canvas& canvas, const IndexedImage& image, ArtKind kind, int left, int top) {
  auto colours = displayColours(kind);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      canvas.at(left + x, top + y) =
          colours[image.pixels[static_cast<size_t>(y * image.width + x)]];
}

// The show's screen after a slide: picture, its text in the light bank, the strip beside it.
void mockScreen(Canvas& canvas, const IndexedImage& picture, const IndexedImage& strip,
                ArtKind stripKind, bool odd, int left, int top) {
  std::vector<uint8_t> page(320 * 200, 0);
  int c0 = odd ? 64 : 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 256; ++x)
      page[static_cast<size_t>(y * 320 + c0 + x)] =
          picture.pixels[static_cast<size_t>(y * 256 + x)];
  for (size_t line = 0; line < MockPage.size(); ++line) {
    std::string_view text = MockPage[line];
    int width = static_cast<int>(text.size()) * GlyphAdvance;
    int x = 128 - width / 2 + (odd ? 64 : 0), y = 4 + static_cast<int>(line) * 16;
    for (char c : text) {
      if (c >= 'A' && c <= 'Z') {
        uint16_t bits = Letters[static_cast<size_t>(c - 'A')];
        for (int r = 0; r < 15; ++r)
          for (int j = 0; j < 9; ++j)
            if (bits >> ((4 - r / 3) * 3 + (2 - j / 3)) & 1)
              page[static_cast<size_t>((y + r) * 320 + x + j)] += 8;
      }
      x += GlyphAdvance;
    }
  }
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      canvas.at(left + x, top + y) = showColour(page[static_cast<size_t>(y * 320 + x)]);
  blit(canvas, strip, stripKind, odd ? left : left + 256, top);
}

// Scales to the display's 4:3 shape: `scale` times across, 1.2 * `scale` times down.
bool writeScaled(const std::string& path, const Canvas& canvas, int scale) {
  int w = canvas.width * scale, h = static_cast<int>(std::lround(canvas.height * scale * 1.2));
  std::vector<Rgb> out(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y * w + x)] =
          canvas.pixels[static_cast<size_t>((y * canvas.height / h) * canvas.width + x / scale)];
  return writeRgbPng(path, w, h, out);
}

}  // namespace

bool writePreviews(const std::string& dir, const std::vector<IndexedImage>& images) {
  const IndexedImage &strip0 = images[3], &strip1 = images[4];
  Canvas overview(3 * 256 + 2 * 64 + 4 * 8, 200);
  int x = 0;
  for (int i = 0; i < 5; ++i) {
    blit(overview, images[static_cast<size_t>(i)],
         i < 3    ? ArtKind::Picture
         : i == 3 ? ArtKind::Strip0
                  : ArtKind::Strip1,
         x, 0);
    x += images[static_cast<size_t>(i)].width + 8;
  }
  bool ok = writeScaled(dir + "/preview-overview.png", overview, 2);
  for (int i = 0; i < 3; ++i) {
    Canvas picture(256, 200);
    blit(picture, images[static_cast<size_t>(i)], ArtKind::Picture, 0, 0);
    ok = writeScaled(dir + "/preview-picture" + std::to_string(i) + ".png", picture, 3) && ok;
  }
  Canvas strips(2 * 64 + 8, 200);
  blit(strips, strip0, ArtKind::Strip0, 0, 0);
  blit(strips, strip1, ArtKind::Strip1, 64 + 8, 0);
  ok = writeScaled(dir + "/preview-strips.png", strips, 4) && ok;
  for (int i = 0; i < 3; ++i) {
    Canvas screen(320, 200);
    bool odd = i == 1;
    mockScreen(screen, images[static_cast<size_t>(i)], odd ? strip0 : strip1,
               odd ? ArtKind::Strip0 : ArtKind::Strip1, odd, 0, 0);
    ok = writeScaled(dir + "/preview-screen" + std::to_string(i) + ".png", screen, 3) && ok;
  }
  return ok;
}

}  // namespace artgen
