/*
 * Encodes an 8-bit palette image as a PNG with libpng and sends its bytes into an OutputFile
 * through a custom write callback. writeIndexedPng opens the file and runs encode. It then asks
 * the file to finish, or reports an encoding failure. The shorter overload passes a square pixel
 * shape.
 */
#include "output/png_writer.h"

#include <png.h>

#include <stdexcept>

#include "machine/vga.h"
#include "output/output_file.h"

namespace kv {

namespace {

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<OutputFile*>(png_get_io_ptr(png));
  // png_error never returns: it longjmps back to the setjmp in encode, which frees libpng's
  // structs and returns false.
  if (!file->write(data, length)) png_error(png, "write failed");
}

// libpng needs a flush callback; this one does nothing.
void flushNothing(png_structp) {}

// The PNG into an open output; false when libpng gave up (a write error, out of memory).
bool encode(OutputFile& file, int width, int height, const uint8_t* pixels, const uint8_t* rgb6,
            int aspectX, int aspectY) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Any later libpng error resumes here, so both structs are destroyed on every failing path.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, writeBytes, flushNothing);
  // zlib's fastest level: frames are captured by the thousand, and size matters less than time.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    // rgb6 must hold 768 bytes, three 6-bit DAC levels per entry, each widened by dacTo8Bit.
    palette[i] = {dacTo8Bit(rgb6[i * 3]), dacTo8Bit(rgb6[i * 3 + 1]), dacTo8Bit(rgb6[i * 3 + 2])};
  }
  png_set_PLTE(png, info, palette, 256);
  // pHYs counts pixels per unit along each axis: the narrower pixel has the larger count.
  if (aspectX > 0 && aspectY > 0 && aspectX != aspectY)
    png_set_pHYs(png, info, static_cast<png_uint_32>(aspectY), static_cast<png_uint_32>(aspectX),
                 PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  // pixels must hold width x height indices, one byte each, rows packed with no padding.
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels,
                     const uint8_t* rgb6, int aspectX, int aspectY, std::string* error) {
  try {
    OutputFile file(path);
    bool encoded = encode(file, width, height, pixels, rgb6, aspectX, aspectY);
    // A failed write takes precedence: finish() then returns the file's own reason instead of the
    // generic encoding message.
    std::string problem = file.failed() || encoded ? file.finish() : path + ": cannot encode PNG";
    if (problem.empty()) return true;
    if (error) *error = problem;
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
  }
  return false;
}

bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels,
                     const uint8_t* rgb6, std::string* error) {
  // Equal aspect values mean square pixels, so encode writes no pHYs chunk.
  return writeIndexedPng(path, width, height, pixels, rgb6, 1, 1, error);
}

}  // namespace kv
