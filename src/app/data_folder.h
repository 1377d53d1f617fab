// Where the intro finds its music: the host chooses the folder that the virtual DOS sees as the
// current one, so that the program can keep opening kelvado.mod by its plain name.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// The folders to look in, in order: the current folder; the data folder of an installed copy,
// found from the program's own place (installedFromProgram is relative to the folder that holds
// the program, for example "../share/kelvado"); the source tree's copy, for a run from the build
// tree. Empty entries are left out.
std::vector<std::filesystem::path> dataFolders(const std::filesystem::path& installedFromProgram,
                                               const std::filesystem::path& sourceTree);

// The first folder that holds `fileName`; the first folder (the current one) when none does.
std::filesystem::path chooseDataFolder(const std::string& fileName,
                                       const std::vector<std::filesystem::path>& folders);

}  // namespace kv
