// Folders and files for the host tests: a folder that cannot be written in, a file's bytes, and
// (from temp_folder.h) a scratch folder per test.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kv::test {

// A folder where creating a file fails: read-only for an ordinary user; root may write
// anywhere it owns, so for root a folder of the kernel's that refuses new files.
inline std::filesystem::path unwritableFolder(const std::string& name) {
  if (geteuid() == 0) return "/sys";
  std::filesystem::path dir = scratchFolder(name);
  chmod(dir.c_str(), 0555);
  return dir;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted, as one string ("a b c").
inline std::string listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
  return all;
}

}  // namespace kv::test
