#include "module/module_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace kv {

namespace {

constexpr int OrderEntries = 128;
constexpr unsigned Layout15Samples = 15;
constexpr unsigned Layout15Patterns = 64;  // order entries 0..63
constexpr unsigned LoudestSampleVolume = 64;
constexpr unsigned PatternBytes4 = 64 * 4 * 4;

}  // namespace

// Why a file without a signature does not hold a plausible 15-sample module, or "".
std::string implausible15(std::span<const uint8_t> head, uint64_t fileBytes) {
  if (head.size() < size_t(Layout15HeaderBytes)) return "no module header";
  const uint8_t* song = &head[size_t(Layout15.songLengthOffset)];
  if (song[0] < 1 || song[0] > OrderEntries) return "no song length (1 to 128) where it goes";
  unsigned patterns = 0;
  for (int i = 0; i < OrderEntries; ++i) {
    if (song[2 + i] >= Layout15Patterns) return "an order entry beyond pattern 63";
    patterns = std::max(patterns, unsigned(song[2 + i]) + 1);
  }
  uint64_t samplesStart = uint64_t(Layout15HeaderBytes) + uint64_t(patterns) * PatternBytes4;
  if (samplesStart > fileBytes) return "its patterns would run past the end of the file";
  for (unsigned i = 0; i < Layout15Samples; ++i) {
    const uint8_t* record = &head[size_t(SampleRecordsOffset + SampleRecordBytes * int(i))];
    if (record[SampleVolumeOffset] > LoudestSampleVolume) return "a sample volume above 64";
    uint64_t bytes = 2ull * bigEndian16(record + SampleLengthOffset);
    if (samplesStart + bytes > fileBytes) return "a sample longer than the file";
  }
  return "";
}

bool hasModuleSignature(std::span<const uint8_t> head) {
  return head.size() >= ModuleHeadBytes && findSignature(&head[SignatureOffset]);
}

std::string notAModuleHead(std::span<const uint8_t> head, uint64_t fileBytes) {
  if (fileBytes < SmallestModuleBytes)
    return "not a module: " + std::to_string(fileBytes) + " bytes, shorter than the smallest (" +
           std::to_string(SmallestModuleBytes) + " bytes)";
  if (!hasModuleSignature(head))
    if (std::string why = implausible15(head, fileBytes); !why.empty())
      return "not a module: no signature, and not the 15-sample layout (" + why + ")";
  return "";
}

bool readModuleHead(const std::filesystem::path& path, std::vector<uint8_t>& head,
                    uint64_t& fileBytes, std::string& error) {
  std::error_code ec;
  fileBytes = std::filesystem::file_size(path, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = errno ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  head.resize(ModuleHeadBytes);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (file.bad()) {
    error = "cannot be read";
    return false;
  }
  head.resize(static_cast<size_t>(file.gcount()));
  return true;
}

}  // namespace kv
