// Where the intro finds its music: the host chooses the folder that the virtual DOS sees as the
// current one, so that the program can keep opening kelvado.mod by its plain name. The music is
// chosen by its content: a file by that name that is no module is passed over.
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

struct MusicFolder {
  std::filesystem::path folder;
  std::string note;  // a line for the user about a file passed over or kept; empty when none
};

// The first folder whose `fileName` is a module. A file by that name in the current folder (the
// first) that cannot be read or is no module is named in the note and passed over for another
// copy; with none elsewhere it is kept (the load then fails or plays what it finds, and the note
// says that it is no module). With no file anywhere, the current folder.
MusicFolder chooseDataFolder(const std::string& fileName,
                             const std::vector<std::filesystem::path>& folders);

}  // namespace kv
