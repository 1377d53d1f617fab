// The program object: the virtual PC it runs on and its two data areas, the show's and the
// player's. Every operation of the program takes it (or one of its parts) by reference.
#pragma once
#include "control/show_state.h"
#include "platform/pc.h"
#include "player/channel_state.h"

namespace kv {

struct Program {
  explicit Program(Pc& machine) : pc(machine) {}
  Pc& pc;
  ShowData show;
  PlayerData player;
};

// The program from its entry to its end: runs start-up and the show until shutdown ends it with
// a ProgramExit (thrown through Dos::exitProgram).
[[noreturn]] void runProgram(Program& program);

}  // namespace kv
