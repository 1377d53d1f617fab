#include "app/data_folder.h"

namespace kv {

std::vector<std::filesystem::path> dataFolders(const std::filesystem::path& installedFromProgram,
                                               const std::filesystem::path& sourceTree) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders = {std::filesystem::current_path(ec)};
  if (ec) folders[0] = ".";
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !installedFromProgram.empty())
    folders.push_back((program.parent_path() / installedFromProgram).lexically_normal());
  if (!sourceTree.empty()) folders.push_back(sourceTree);
  return folders;
}

std::filesystem::path chooseDataFolder(const std::string& fileName,
                                       const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    // In the current folder anything by that name counts, so that a broken file there is
    // reported rather than passed over; elsewhere only a readable file does.
    bool current = &folder == &folders.front();
    std::filesystem::file_status status = std::filesystem::status(folder / fileName, ec);
    if (current ? std::filesystem::exists(status) : std::filesystem::is_regular_file(status))
      return folder;
  }
  return folders.empty() ? std::filesystem::path(".") : folders.front();
}

}  // namespace kv
