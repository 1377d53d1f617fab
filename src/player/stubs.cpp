// PLACEHOLDER until the player lands.
#include "player/player.h"

namespace kv {
void resetPlayer(PlayerData& player) {
  player.state.speed = 6;
  player.state.tickCountdown = 1;
  player.state.row = 64;
  player.state.orderPosition = 0;
}
void startPlayer(PlayerData&, Pc&) {}
void stopPlayer(PlayerData&, Pc&) {}
void timerService(PlayerData&, Pc&) {}
}  // namespace kv
