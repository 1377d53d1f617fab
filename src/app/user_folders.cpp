#include "app/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kv {

namespace {
constexpr std::string_view PicturesKey = "XDG_PICTURES_DIR=";
}

std::filesystem::path picturesFolder(const char* picturesEnv, std::string_view userDirs,
                                     const char* home) {
  if (picturesEnv && *picturesEnv == '/') return picturesEnv;
  const std::string_view homeText = home ? home : "";
  while (!userDirs.empty()) {
    size_t end = userDirs.find('\n');
    std::string_view line = userDirs.substr(0, end);
    userDirs.remove_prefix(end == std::string_view::npos ? userDirs.size() : end + 1);
    if (!line.starts_with(PicturesKey)) continue;
    line.remove_prefix(PicturesKey.size());
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    line = line.substr(1, line.size() - 2);
    // The file's own rule: an absolute path, or one relative to $HOME written as $HOME/...
    if (line.starts_with("$HOME") && !homeText.empty())
      return std::string(homeText) + std::string(line.substr(5));
    if (line.starts_with("/")) return std::string(line);
  }
  if (homeText.empty()) return {};
  return std::filesystem::path(homeText) / "Pictures";
}

std::filesystem::path picturesFolder() {
  const char* home = std::getenv("HOME");
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path config = configHome && *configHome == '/'
                                     ? std::filesystem::path(configHome)
                                     : std::filesystem::path(home ? home : "") / ".config";
  std::ifstream file(config / "user-dirs.dirs");
  std::stringstream text;
  text << file.rdbuf();
  return picturesFolder(std::getenv("XDG_PICTURES_DIR"), text.str(), home);
}

}  // namespace kv
