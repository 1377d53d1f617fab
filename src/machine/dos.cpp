/*
 * Implements the DOS services on the host. Console calls go to the Console. Files open read-only
 * from the folder into a table of 20 slots, where slot index plus 5 is the DOS handle. Memory is a
 * list of blocks sorted by segment inside a 640 KB arena. The constructor gives all free memory to
 * the program, so allocate finds room only after resize shrinks that block. exitProgram ends the
 * program by throwing ProgramExit.
 */
#include "machine/dos.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {
constexpr uint16_t FirstFileHandle = 5;  // 0 to 4 are DOS's standard devices
constexpr uint32_t ArenaParagraphs = ConventionalMemoryBytes / ParagraphBytes;

bool plainFileName(const char* name) {
  std::string_view n(name);
  // Rejects names that could reach outside the folder: any separator or drive colon, and the names
  // "." and "..".
  return !n.empty() && n.size() <= 255 && n != "." && n != ".." &&
         n.find_first_of("/\\:") == std::string_view::npos;
}
}  // namespace

Dos::Dos(Console& console, std::filesystem::path folder)
    : console_(console), folder_(std::move(folder)), arena_(ConventionalMemoryBytes) {
  // A program is loaded into the largest free block: everything above DOS.
  blocks_.push_back(
      {DosLowMemoryParagraphs, static_cast<uint16_t>(ArenaParagraphs - DosLowMemoryParagraphs)});
}

Dos::~Dos() {
  for (std::FILE* f : files_)
    if (f) std::fclose(f);
}

void Dos::print(const char* text) {
  const char* end = std::strchr(text, '$');
  console_.write(end ? std::string_view(text, end - text) : std::string_view(text));
}

uint8_t Dos::readKeyNoEcho() {
  int key = console_.readKey();
  // A key code above 255 keeps only its low byte.
  return key == Console::EndOfInput ? EndOfInputKey : static_cast<uint8_t>(key);
}

std::optional<uint16_t> Dos::open(const char* name) {
  if (!plainFileName(name)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path path = folder_ / name;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // Takes the lowest free slot; with all 20 in use the open fails.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i]) continue;
    files_[i] = std::fopen(path.c_str(), "rb");
    if (!files_[i]) return std::nullopt;
    return static_cast<uint16_t>(FirstFileHandle + i);
  }
  return std::nullopt;
}

uint16_t Dos::read(uint16_t handle, uint8_t* destination, uint16_t count) {
  size_t i = handle - FirstFileHandle;
  if (handle < FirstFileHandle || i >= files_.size() || !files_[i]) return 0;
  // A short count means the end of the file or a read error; 0 for an unknown or closed handle.
  return static_cast<uint16_t>(std::fread(destination, 1, count, files_[i]));
}

bool Dos::seekStart(uint16_t handle, uint32_t offset) {
  size_t i = handle - FirstFileHandle;
  if (handle < FirstFileHandle || i >= files_.size() || !files_[i]) return false;
  return std::fseek(files_[i], static_cast<long>(offset), SEEK_SET) == 0;
}

bool Dos::close(uint16_t handle) {
  size_t i = handle - FirstFileHandle;
  if (handle < FirstFileHandle || i >= files_.size() || !files_[i]) return false;
  bool ok = std::fclose(files_[i]) == 0;
  // The slot is freed even when fclose fails, so the handle is never closed twice.
  files_[i] = nullptr;
  return ok;
}

std::optional<uint16_t> Dos::allocate(uint16_t paragraphs) {
  uint32_t candidate = DosLowMemoryParagraphs;
  // First fit over the gaps between the sorted blocks, the last gap running to the arena's end;
  // inserting at i keeps the order. Example: with the program's block shrunk to 1000h paragraphs
  // at 0900h, allocate(100h) finds no room below 0900h and returns 1900h.
  for (size_t i = 0; i <= blocks_.size(); ++i) {
    uint32_t limit = i < blocks_.size() ? blocks_[i].segment : ArenaParagraphs;
    if (limit - candidate >= paragraphs) {
      blocks_.insert(blocks_.begin() + i, {static_cast<uint16_t>(candidate), paragraphs});
      return static_cast<uint16_t>(candidate);
    }
    if (i < blocks_.size()) candidate = uint32_t(blocks_[i].segment) + blocks_[i].paragraphs;
  }
  return std::nullopt;
}

bool Dos::free(uint16_t segment) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const Block& b) { return b.segment == segment; });
  if (it == blocks_.end()) return false;
  blocks_.erase(it);
  return true;
}

bool Dos::resize(uint16_t segment, uint16_t paragraphs) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const Block& b) { return b.segment == segment; });
  if (it == blocks_.end()) return false;
  uint32_t limit = it + 1 != blocks_.end() ? (it + 1)->segment : ArenaParagraphs;
  // Growth stops at the next block or the arena's end; shrinking always succeeds.
  if (uint32_t(segment) + paragraphs > limit) return false;
  it->paragraphs = paragraphs;
  return true;
}

void Dos::exitProgram(int code) {
  throw ProgramExit{code};
}

}  // namespace kv
