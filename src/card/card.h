// Card set-up (frequency table, reset, 20 voices), the pan set-up, and the sample upload.
#pragma once
#include <array>
#include <cstdint>

#include "data/channel_state.h"
#include "machine/gf1/gf1_registers.h"
#include "machine/pc.h"

namespace kv {

// The card's sample memory: 1 MB, 20 address bits.
constexpr uint32_t CardMemoryBytes = gf1::MemoryBytes;
// Voices the card set-up enables; the output rate is 617,400 / ActiveVoices. The complete profile
// enables all 32: the card's frequency steps are then finest (1/512 of 19,293.75 Hz, a note
// within 2 cents from C-3 up), and its pass band (to 8.7 kHz) still holds what samples played at
// ProTracker's rates carry (up to half of 16.6 kHz at C-3).
constexpr int ActiveVoices = 20;
constexpr int CardVoices = 32;
inline int activeVoices(const PlayerData& player) {
  return player.profile == PlayerProfile::Complete ? CardVoices : ActiveVoices;
}

// Fills FrequencyTable: periods 108..907 from frequencyForPeriod, 0 below.
void fillFrequencyTable(PlayerData& player);
void setUpCard(PlayerData& player, Pc& pc);
void setUpPans(PlayerData& player, Pc& pc);
// Uploads `length` bytes (plus the repeated last byte) at CardWriteAddress for sample `index`
// (0-based) and records its CardAddress. A sample that is empty or would reach past the card's
// memory is not written: the result is false and CardWriteAddress and CardAddress stay unchanged.
bool uploadSample(PlayerData& player, Pc& pc, int index, const uint8_t* data, uint16_t length);

}  // namespace kv
