/*
 * Builds the ordered list of folders that may hold the music, then picks the first whose file
 * passes the module check. The current folder's reason for refusal is kept to word the note.
 */
#include "app/data_folder.h"

#include "module/module_check.h"

namespace kv {

namespace {
// Why the file is not a module the loader can use, or "".
std::string whyNotMusic(const std::filesystem::path& file) {
  std::vector<uint8_t> head;
  uint64_t bytes = 0;
  std::string error;
  // A read failure also yields a reason, so an unreadable file is passed over like one that is no
  // module; an empty result means the head is usable.
  if (!readModuleHead(file, head, bytes, error)) return "could not be read: " + error;
  return notAModuleHead(head, bytes);
}
}  // namespace

std::vector<std::filesystem::path> dataFolders(const std::filesystem::path& installedFromProgram,
                                               const std::filesystem::path& sourceTree) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders = {std::filesystem::current_path(ec)};
  // When the current folder cannot be found, "." takes its place so that index 0 still means the
  // current folder.
  if (ec) folders[0] = ".";
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the /proc link to the running binary, or with no relative path given, the installed
  // folder is left out.
  if (!ec && !installedFromProgram.empty())
    folders.push_back((program.parent_path() / installedFromProgram).lexically_normal());
  if (!sourceTree.empty()) folders.push_back(sourceTree);
  return folders;
}

MusicFolder chooseDataFolder(const std::string& fileName,
                             const std::vector<std::filesystem::path>& folders) {
  if (folders.empty()) return {".", {}};
  std::error_code ec;
  const std::filesystem::path here = folders.front() / fileName;
  std::string passedOver;  // why the current folder's file is no music
  if (std::filesystem::exists(std::filesystem::status(here, ec))) {
    if (!std::filesystem::is_regular_file(here, ec))
      passedOver = "is not a file";
    else
      passedOver = whyNotMusic(here);
    if (passedOver.empty()) return {folders.front(), {}};
  }
  for (size_t i = 1; i < folders.size(); ++i) {
    const std::filesystem::path file = folders[i] / fileName;
    // Later folders count only with a regular file that passes the check; failing files there are
    // skipped without a note.
    if (std::filesystem::is_regular_file(file, ec) && whyNotMusic(file).empty()) {
      if (passedOver.empty()) return {folders[i], {}};
      return {folders[i],
              fileName + " here " +
                  (passedOver.starts_with("not a module") ? std::string("is not a module")
                                                          : passedOver) +
                  "; playing the installed one"};
    }
  }
  // With no usable copy elsewhere the current folder is kept. Only a "not a module" reason gets a
  // note, so an unreadable entry, a non-file, or no file at all gives none.
  if (passedOver.starts_with("not a module"))
    return {folders.front(), fileName + " here is " + passedOver};
  return {folders.front(), {}};
}

}  // namespace kv
