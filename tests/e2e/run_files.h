// Files around a run of the built programs: a fresh scratch folder per test, a module the
// intro's loader cannot load, and (from host_files.h) a file's bytes and a folder's names.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "support/host_files.h"

namespace kv::test {

// An empty folder named after the test, in this run's own folder.
inline std::filesystem::path scratch(const std::string& name) {
  return scratchFolder(name);
}

// A module the intro takes for music but cannot load: 8 channels whose order table names pattern
// 255, 256 patterns of 2 KB, more than the PC's memory holds ("does not fit in the PC's 640 KB").
inline void writeTooBigModule(const std::filesystem::path& file) {
  std::string bytes(950, '\0');
  bytes += std::string("\001\000\377", 3) + std::string(127, '\0') + "8CHN";
  bytes += std::string(600000, '\0');
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace kv::test
