// Scratch space for tests: a folder of its own under the system's temporary folder (mkdtemp, so
// runs side by side never meet), removed with everything in it when the test is done; files are
// written into it whole. scratchFolder() hands out named folders inside one such folder per run
// of a test program, removed when the program ends.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kv::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Folders a test made read-only are made writable again first, so that everything goes.
    fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path_ / name;
  }
  // A file made from a description of it (a module or song layout): its bytes().
  template <typename Layout>
  std::filesystem::path write(const std::string& name, const Layout& layout) const {
    return write(name, layout.bytes());
  }

 private:
  std::filesystem::path path_;
};

// The folder of this run of the test program: made when first asked for, removed at exit.
inline const TempFolder& runFolder() {
  static const TempFolder folder;
  return folder;
}

// An empty folder `name` inside runFolder(), made anew each time it is asked for.
inline std::filesystem::path scratchFolder(const std::string& name) {
  std::filesystem::path dir = runFolder().path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace kv::test
