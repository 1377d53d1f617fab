// The module load and the release of its pattern memory.
#pragma once
#include "data/channel_state.h"
#include "machine/pc.h"

namespace kv {

bool loadModule(PlayerData& player, Pc& pc, const char* fileName);
void freeModuleMemory(PlayerData& player, Pc& pc);

// The pattern block a loaded header asks for, in bytes: one more than the highest order entry,
// times ChannelCount x 256. Also after a load that found no memory for it.
uint32_t patternBlockBytes(const Module& module);
// The 64 KB block the samples pass through, held beside the patterns while they load.
constexpr uint32_t TransferBufferBytes = 0x10000;

}  // namespace kv
