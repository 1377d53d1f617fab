// The module load and the release of its pattern memory.
#pragma once
#include "data/channel_state.h"
#include "machine/pc.h"

namespace kv {

bool loadModule(PlayerData& player, Pc& pc, const char* fileName);
void freeModuleMemory(PlayerData& player, Pc& pc);

}  // namespace kv
