// The module file's two layouts, as the loader reads them, the loaded module keeps its header
// (data/module.h) and the player and modplay look at them: where the title, the sample records,
// the song and the signature sit, and the signatures that mark the 31-sample layout. Numbers in
// the file are big-endian.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

namespace kv {

constexpr int TitleBytes = 20;
constexpr int SampleRecordsOffset = 20;  // the sample records follow the title
constexpr int SampleRecordBytes = 30;
// Within a sample record.
constexpr int SampleNameBytes = 22;
constexpr int SampleLengthOffset = 22;      // in words
constexpr int SampleFinetuneOffset = 24;    // the low nibble, a signed step of 1/8 semitone
constexpr int SampleVolumeOffset = 25;      // 0..64
constexpr int SampleLoopStartOffset = 26;   // in words (31 samples) or bytes (15 samples)
constexpr int SampleLoopLengthOffset = 28;  // likewise
// The 31-sample layout's signature, after the song, ends its header (the header the loader
// keeps); the 15-sample layout has none, and its header ends after the song.
constexpr int SignatureOffset = 1080;
constexpr int SignatureBytes = 4;
constexpr int ModuleHeaderSize = SignatureOffset + SignatureBytes;
constexpr int Layout15HeaderBytes = 600;

struct ModuleSignature {
  char text[SignatureBytes + 1];
  uint16_t channels;
  uint16_t masterVolume;
};
// Compared in this order; the first match decides.
// ProTracker's, M.K., first.
constexpr std::array<ModuleSignature, 5> ModuleSignatures = {
    {{"M.K.", 4, 64}, {"FLT4", 4, 64}, {"6CHN", 6, 48}, {"8CHN", 8, 32}, {"OCTA", 8, 32}}};

struct ModuleLayout {
  int sampleCount;
  int songLengthOffset;  // the restart position follows, then the 128-entry order table
};
constexpr ModuleLayout Layout31{31, 950};
constexpr ModuleLayout Layout15{15, 470};

inline uint16_t bigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The signature at `bytes` (the file's bytes from SignatureOffset), or nullptr.
inline const ModuleSignature* findSignature(const uint8_t* bytes) {
  for (const ModuleSignature& s : ModuleSignatures)
    if (std::equal(s.text, s.text + SignatureBytes, bytes)) return &s;
  return nullptr;
}

}  // namespace kv
