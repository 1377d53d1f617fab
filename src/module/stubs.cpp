// PLACEHOLDER until the loader lands: the file must open, nothing else is read.
#include "module/loader.h"

namespace kv {
bool loadModule(PlayerData& player, Pc& pc, const char* fileName) {
  auto handle = pc.dos.open(fileName);
  if (!handle) {
    player.loader.LoadStatus = LoadNoFile;
    return false;
  }
  player.loader.LoadStatus = LoadOk;
  return pc.dos.close(*handle);
}
void freeModuleMemory(PlayerData&, Pc&) {}
}  // namespace kv
