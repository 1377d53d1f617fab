// The card's voices as lanes for a voice view: for each of the player's channels whose card voice
// sounds, the note it plays, its sample, the card's current volume and pan, and where the voice
// is in its sample. Read from the card's voice registers as they stand (no port access, so
// reading changes nothing the card or a trace holds) and from the player's channel records.
// Channel i drives card voice i. modplay's terminal view and the web page's view both draw these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/channel_state.h"
#include "machine/gf1/gf1.h"

namespace kv {

struct VoiceLane {
  int channel = 0;      // 0-based
  std::string note;     // "C-2", "---" for none (noteName)
  unsigned sample = 0;  // 1-based, 0 for none
  double volume = 0;    // 0..1: the card's current volume on a 48 dB scale (voiceVolume)
  unsigned pan = 7;     // 0 left .. 15 right
  // Bytes from the sample's first byte, each held to 0..end; end is the sample's length.
  uint32_t position = 0, loopStart = 0, loopEnd = 0, end = 0;
  bool looping = false;
  bool operator==(const VoiceLane&) const = default;
};

// The range voiceVolume spans: the loudest level down to 48 dB below it, where it reads 0.
constexpr double VoiceVolumeRangeDb = 48;

// A card voice's current volume, 0..1: 1 at the loudest level (FFFh), falling linearly with the
// level (256 steps of the 12-bit logarithmic volume are about 6 dB) to 0 at 48 dB below it; 0 for
// a voice that has stopped.
double voiceVolume(const Gf1Voice& voice);

// The note name of a period in whole periods: the nearest note of the six octaves (C-0 .. B-5),
// "---" for none.
std::string noteName(uint32_t period);

// One lane per channel whose card voice sounds (running, with a volume above 0), in channel order.
// The caller keeps the card from changing meanwhile (the Pc's interrupt lock, where another
// thread renders) and has flushed frames that wait (Gf1::state).
std::vector<VoiceLane> voiceLanes(const PlayerData& player, const Gf1State& card);

// The lanes as a JSON array of objects with the fields' own names, e.g.
// [{"channel":0,"note":"C-2","sample":1,"volume":0.5,"pan":7,"position":120,"loopStart":0,
//   "loopEnd":0,"end":3000,"looping":false}].
std::string voiceLanesJson(const std::vector<VoiceLane>& lanes);

}  // namespace kv
