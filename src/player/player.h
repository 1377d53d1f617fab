// The player's entry points: reset, start and stop, and the timer interrupt service.
#pragma once
#include "platform/pc.h"
#include "player/channel_state.h"

namespace kv {

void resetPlayer(PlayerData& player);
void startPlayer(PlayerData& player, Pc& pc);
void stopPlayer(PlayerData& player, Pc& pc);
void timerService(PlayerData& player, Pc& pc);

}  // namespace kv
