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

// ---- The complete profile's tags ----------------------------------------------------------
// modplay's player reads every common tag of the 31-sample layout: ProTracker's M.K. and M!K!
// (more than 64 patterns), M&K! (NoiseTracker), Startrekker's FLT4 and FLT8, the multichannel
// trackers' 1CHN..9CHN and 10CH..32CH, Octalyser's CD81, Oktalyzer's OKTA and OCTA, TakeTracker's
// TDZ1..TDZ3. Up to 32 channels, one card voice each.
constexpr int MostTagChannels = 32;

struct ModuleTag {
  uint16_t channels = 0;  // 0: not a tag the complete profile plays
  uint16_t masterVolume = 64;
  // FLT8: each 8-channel pattern is stored as two 4-channel patterns, channels 0-3 then 4-7.
  bool halves = false;
};

// The master volume of a module of `channels` channels: the intro's 64, 48 and 32 for 4, 6 and
// 8, 8 less for each channel between them, 64 for fewer and 32 for more. libopenmpt's own
// level for MOD files is likewise flat from 8 channels up (more channels seldom sound at once).
constexpr uint16_t masterVolumeFor(int channels) {
  constexpr int Four = 4, Eight = 8, PerChannel = 8;
  if (channels <= Four) return 64;
  if (channels >= Eight) return 32;
  return static_cast<uint16_t>(64 - PerChannel * (channels - Four));
}

// The number of channels the 4 bytes of a tag name, from 1 up (also above 32), or 0 when they
// are not one of the forms above.
constexpr int tagChannels(const uint8_t* tag) {
  auto is = [tag](const char* text) {
    for (int i = 0; i < SignatureBytes; ++i)
      if (tag[i] != uint8_t(text[i])) return false;
    return true;
  };
  auto digit = [](uint8_t c, char lowest, char highest) {
    return c >= uint8_t(lowest) && c <= uint8_t(highest) ? c - '0' : -1;
  };
  if (is("M.K.") || is("M!K!") || is("M&K!") || is("FLT4")) return 4;
  if (is("FLT8") || is("CD81") || is("OKTA") || is("OCTA")) return 8;
  if (tag[0] == 'T' && tag[1] == 'D' && tag[2] == 'Z' && digit(tag[3], '1', '3') > 0)
    return digit(tag[3], '1', '3');
  if (tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N' && digit(tag[0], '1', '9') > 0)
    return digit(tag[0], '1', '9');
  if (tag[2] == 'C' && tag[3] == 'H' && digit(tag[0], '1', '9') > 0 && digit(tag[1], '0', '9') >= 0)
    return 10 * digit(tag[0], '1', '9') + digit(tag[1], '0', '9');
  return 0;
}

// The tag at `bytes` as the complete profile plays it; channels 0 for any other 4 bytes,
// and for a tag of more channels than the card has voices.
constexpr ModuleTag findTag(const uint8_t* bytes) {
  const int channels = tagChannels(bytes);
  if (channels < 1 || channels > MostTagChannels) return {};
  const bool halves = bytes[0] == 'F' && bytes[1] == 'L' && bytes[2] == 'T' && bytes[3] == '8';
  return {static_cast<uint16_t>(channels), masterVolumeFor(channels), halves};
}

}  // namespace kv
