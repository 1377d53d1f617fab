#include "app/modplay_format.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <vector>

#include "module/mod_format.h"

namespace kv::modplay {

namespace {

struct Signature {
  size_t offset;
  std::string_view text;
  const char* name;
};

// Other trackers' formats, by the signatures their own documentation gives.
constexpr std::array<Signature, 3> ForeignSignatures = {{
    {0, "Extended Module:", "an XM (FastTracker 2) module"},
    {44, "SCRM", "an S3M (Scream Tracker 3) module"},
    {0, "IMPM", "an IT (Impulse Tracker) module"},
}};

bool holds(std::span<const uint8_t> head, size_t offset, std::string_view text) {
  return head.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::string notAModule(std::span<const uint8_t> head, uint64_t fileBytes) {
  // The loader's signatures (a module, whatever else the file holds).
  bool moduleSignature =
      head.size() >= SignatureOffset + SignatureBytes && findSignature(&head[SignatureOffset]);
  if (!moduleSignature)
    for (const Signature& s : ForeignSignatures)
      if (holds(head, s.offset, s.text))
        return std::string("not a module modplay plays: ") + s.name + "; it plays MOD files";
  if (fileBytes < SmallestModuleBytes)
    return "not a module: " + std::to_string(fileBytes) + " bytes, shorter than the smallest (" +
           std::to_string(SmallestModuleBytes) + " bytes)";
  return "";
}

std::string notAModuleFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::error_code error;
  uint64_t bytes = std::filesystem::file_size(path, error);
  if (!file || error) return "";
  std::vector<uint8_t> head(HeadBytes);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(file.gcount()));
  return notAModule(head, bytes);
}

}  // namespace kv::modplay
