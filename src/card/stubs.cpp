// PLACEHOLDER until the card set-up lands.
#include "card/card.h"

namespace kv {
void setUpCard(PlayerData&, Pc&) {}
void setUpPans(PlayerData&, Pc&) {}
void uploadSample(PlayerData&, Pc&, int, const uint8_t*, uint16_t) {}
}  // namespace kv
