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

constexpr int OrderEntries = 128;
constexpr unsigned LoudestSampleVolume = 64;
constexpr unsigned PatternBytes1 = 64 * 4;  // a pattern of one channel

// Whether the 4 bytes at offset 1080 are a tag of a format we do not play rather than a
// 15-sample module's pattern data: printable ASCII without blanks (a 15-sample module's cell
// there begins with a byte below 10h, its sample number's high nibble being 0), after a
// 31-sample header that holds a song length of 1 to 128 and sample volumes of at most 64 (which
// a text file's letters or other data almost never do).
bool unplayedTag(std::span<const uint8_t> head) {
  if (head.size() < size_t(HeadBytes)) return false;
  for (int i = 0; i < SignatureBytes; ++i)
    if (head[size_t(SignatureOffset + i)] <= ' ' || head[size_t(SignatureOffset + i)] >= 0x7F)
      return false;
  const uint8_t songLength = head[size_t(Layout31.songLengthOffset)];
  if (songLength < 1 || songLength > OrderEntries) return false;
  for (int i = 0; i < Layout31.sampleCount; ++i)
    if (head[size_t(SampleRecordsOffset + SampleRecordBytes * i + SampleVolumeOffset)] >
        LoudestSampleVolume)
      return false;
  return true;
}

std::string unsupportedLayout(std::span<const uint8_t> head) {
  const uint8_t* tag = &head[SignatureOffset];
  std::string text(tag, tag + SignatureBytes);
  std::string message = "unsupported layout '" + text + "'";
  if (int channels = tagChannels(tag); channels > MostTagChannels)
    message += " (" + std::to_string(channels) + " channels; the card has " +
               std::to_string(MostTagChannels) + " voices)";
  return message;
}

bool holds(std::span<const uint8_t> head, size_t offset, std::string_view text) {
  return head.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::string notAModule(std::span<const uint8_t> head, uint64_t fileBytes) {
  // The complete profile's tags (a module, whatever else the file holds).
  const int tagged = head.size() >= HeadBytes ? findTag(&head[SignatureOffset]).channels : 0;
  const bool moduleSignature = tagged != 0;
  // A module of 1 to 3 channels holds a header and one pattern in less.
  const uint64_t smallest =
      std::min<uint64_t>(SmallestModuleBytes, tagged ? HeadBytes + PatternBytes1 * tagged : ~0ull);
  if (!moduleSignature)
    for (const Signature& s : ForeignSignatures)
      if (holds(head, s.offset, s.text))
        return std::string("not a module modplay plays: ") + s.name + "; it plays MOD files";
  if (fileBytes < smallest)
    return "not a module: " + std::to_string(fileBytes) + " bytes, shorter than the smallest (" +
           std::to_string(smallest) + " bytes)";
  if (!moduleSignature && unplayedTag(head)) return unsupportedLayout(head);
  if (!moduleSignature)
    if (std::string why = implausible15(head, fileBytes); !why.empty())
      return "not a module: no signature, and not the 15-sample layout (" + why + ")";
  return "";
}

std::string notAModuleFile(const std::filesystem::path& path) {
  std::vector<uint8_t> head;
  uint64_t bytes = 0;
  std::string error;
  if (!readModuleHead(path, head, bytes, error)) return "";
  return notAModule(head, bytes);
}

}  // namespace kv::modplay
