#include "control/show_loop.h"

#include "control/startup.h"

namespace kv {

void runShow(Program& program) {
  ShowState& state = program.show.state;
  RetraceFrames frames(program);
  setShowMode(program);
  dropStrip(program, frames, DropForm::First);
  hold(program);
  for (;;) {
    composePage(program.show);
    drawTextPage(program.show);
    slideStrip(program, frames);
    state.side = state.side == SideLeft ? SideRight : SideLeft;
    hold(program);
    dropStrip(program, frames, DropForm::PushDown);
    hold(program);
  }
}

void waitFrame(Program& program) {
  IoBus& bus = program.pc.bus;
  do pollEscape(program);
  while (bus.in8(InputStatusPort) & VerticalRetraceBit);
  do pollEscape(program);
  while (!(bus.in8(InputStatusPort) & VerticalRetraceBit));
}

void pollEscape(Program& program) {
  if (program.pc.bus.in8(KeyboardDataPort) == ScanEscPressed) shutdown(program);
}

void hold(Program& program) {
  for (int i = 0; i < HoldFrames; ++i) {
    waitFrame(program);
    pollEscape(program);
  }
}

}  // namespace kv
