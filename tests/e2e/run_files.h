// Files around a run of the built programs: a fresh scratch folder per test, and (from
// host_files.h) a file's bytes and a folder's names.
#pragma once
#include <filesystem>
#include <string>

#include "support/host_files.h"

namespace kv::test {

// An empty folder named after the test, in this run's own folder.
inline std::filesystem::path scratch(const std::string& name) {
  return scratchFolder(name);
}

}  // namespace kv::test
