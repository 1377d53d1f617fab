// The page saves no PNG files (there is no libpng in the browser build, and no --capture): the
// shared host code still links, and a write is refused with a message.
#include "output/png_writer.h"

namespace kv {

bool writeIndexedPng(const std::string&, int, int, const uint8_t*, const uint8_t*,
                     std::string* error) {
  if (error) *error = "the page saves no PNG files";
  return false;
}

}  // namespace kv
