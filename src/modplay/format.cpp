#include "modplay/format.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "data/mod_format.h"
#include "module/module_check.h"

namespace kv::modplay {

namespace {

struct Signature {
  size_t offset;
  std::string_view text;
  const char* name;
};

// Other trackers' formats and other sound files, by the signatures their own documentation
// gives.
constexpr std::array<Signature, 7> ForeignSignatures = {{
    {0, "Extended Module:", "an XM (FastTracker 2) module"},
    {44, "SCRM", "an S3M (Scream Tracker 3) module"},
    {0, "IMPM", "an IT (Impulse Tracker) module"},
    {8, "WAVE", "a WAV file"},
    {0, "OggS", "an Ogg file"},
    {0, "fLaC", "a FLAC file"},
    {0, "ID3", "an MP3 file"},
}};

bool holds(std::span<const uint8_t> head, size_t offset, std::string_view text) {
  return head.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::string notAModule(std::span<const uint8_t> head, uint64_t fileBytes) {
  // The loader's signatures (a module, whatever else the file holds).
  if (!hasModuleSignature(head))
    for (const Signature& s : ForeignSignatures)
      if (holds(head, s.offset, s.text))
        return std::string("not a module modplay plays: ") + s.name + "; it plays MOD files";
  return notAModuleHead(head, fileBytes);
}

std::string notAModuleFile(const std::filesystem::path& path) {
  std::vector<uint8_t> head;
  uint64_t bytes = 0;
  std::string error;
  if (!readModuleHead(path, head, bytes, error)) return "";
  return notAModule(head, bytes);
}

}  // namespace kv::modplay
