// Card set-up (frequency table, reset, 20 voices), the pan set-up, and the sample upload.
#pragma once
#include <array>
#include <cstdint>

#include "platform/pc.h"
#include "player/channel_state.h"

namespace kv {

void setUpCard(PlayerData& player, Pc& pc);
void setUpPans(PlayerData& player, Pc& pc);
// Uploads `length` bytes (plus the repeated last byte) at CardWriteAddress for sample `index`
// (0-based) and records its CardAddress.
void uploadSample(PlayerData& player, Pc& pc, int index, const uint8_t* data, uint16_t length);

}  // namespace kv
