// Files around a run of the built programs: a fresh scratch folder per test, and a file's bytes.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty folder named after the test (tests run in parallel, each in its own).
inline std::filesystem::path scratch(const std::string& name) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_e2e_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace kv::test
