// The card's port from the environment, as a user sets it: the first field of ULTRASND
// ("PORT,DMA,DMA,IRQ,IRQ", for example 240,1,1,5,5), checked against the ports that the
// program's port menu can select.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "machine/pc.h"

namespace kv {

struct CardPortSetting {
  uint16_t port = DefaultCardPort;
  std::string warning;  // one line when ULTRASND was set but not used; empty otherwise
};

// Unset or empty: fallbackPort, no warning. A malformed value, or a port that is not in
// menuPorts: fallbackPort and a warning that says why.
CardPortSetting cardPortSetting(const char* ultrasnd, std::span<const uint16_t> menuPorts,
                                uint16_t fallbackPort = DefaultCardPort);

}  // namespace kv
