// The user's folders that a desktop program writes to, as the XDG base and user directories
// name them.
#pragma once
#include <filesystem>
#include <string_view>

namespace kv {

// The pictures folder: $XDG_PICTURES_DIR, else XDG_PICTURES_DIR in `userDirs` (the text of
// $XDG_CONFIG_HOME/user-dirs.dirs, lines such as XDG_PICTURES_DIR="$HOME/Pictures"), else
// ~/Pictures. Empty when none can be told (no home).
std::filesystem::path picturesFolder(const char* picturesEnv, std::string_view userDirs,
                                     const char* home);

// The same from the environment and the user's user-dirs.dirs.
std::filesystem::path picturesFolder();

}  // namespace kv
