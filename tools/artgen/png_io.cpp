#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace artgen {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes rows of bytes with the header already chosen by setHeader(png, info).
template <typename SetHeader>
bool writePng(const std::string& path, int height, const uint8_t* rows, size_t stride,
              SetHeader setHeader) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  setHeader(png, info);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rows + static_cast<size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writeIndexedPng(const std::string& path, const IndexedImage& image,
                     const std::array<Rgb, 8>& palette) {
  return writePng(path, image.height, image.pixels.data(), static_cast<size_t>(image.width),
                  [&](png_structp png, png_infop info) {
                    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_PALETTE,
                                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                                 PNG_FILTER_TYPE_DEFAULT);
                    std::array<png_color, 8> entries{};
                    for (size_t i = 0; i < entries.size(); ++i)
                      entries[i] = {palette[i].r, palette[i].g, palette[i].b};
                    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
                  });
}

bool writeRgbPng(const std::string& path, int width, int height, const std::vector<Rgb>& pixels) {
  static_assert(sizeof(Rgb) == 3);
  return writePng(path, height, &pixels.front().r, static_cast<size_t>(width) * 3,
                  [&](png_structp png, png_infop info) {
                    png_set_IHDR(png, info, static_cast<png_uint_32>(width),
                                 static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                                 PNG_FILTER_TYPE_DEFAULT);
                  });
}

std::optional<IndexedImage> readIndexedPng(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  IndexedImage image;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  bool indexed8 = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                  png_get_bit_depth(png, info) == 8 &&
                  png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
  if (!indexed8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    png_read_row(png, image.pixels.data() + static_cast<size_t>(y * image.width), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace artgen
