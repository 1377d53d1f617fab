// The module load and the release of its pattern memory.
#pragma once
#include "platform/pc.h"
#include "player/channel_state.h"

namespace kv {

bool loadModule(PlayerData& player, Pc& pc, const char* fileName);
void freeModuleMemory(PlayerData& player, Pc& pc);

}  // namespace kv
