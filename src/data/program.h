// The program object: the virtual PC it runs on and its two data areas, the show's and the
// player's. Every operation of the program takes it (or one of its parts) by reference.
#pragma once
#include <cstdint>

#include "data/channel_state.h"
#include "data/show_state.h"
#include "machine/pc.h"

namespace kv {

struct Program {
  explicit Program(Pc& machine) : pc(machine) {}
  Pc& pc;
  ShowData show;
  PlayerData player;
};

// The memory the program keeps for itself at start-up (the DOS resize); what lies above it is
// free for the pattern memory and the transfer buffer.
constexpr uint16_t ProgramParagraphs = 0x46CD;

}  // namespace kv
