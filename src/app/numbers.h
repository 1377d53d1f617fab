// Whole numbers from the command line (and the page's options).
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace kv {

// A positive whole number written in decimal digits alone (no sign, no spaces, no suffix), or
// nothing when the text is anything else or does not fit 64 bits.
inline std::optional<uint64_t> positiveNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
  errno = 0;
  unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (errno || n == 0) return {};
  return n;
}

}  // namespace kv
