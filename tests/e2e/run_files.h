// Files around a run of the built programs: a fresh scratch folder per test, and a file's bytes.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace kv::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty folder named after the test, in this run's own folder.
inline std::filesystem::path scratch(const std::string& name) { return scratchFolder(name); }

}  // namespace kv::test
