#include "control/startup.h"

#include <algorithm>

#include "assets/assets.h"
#include "card/card.h"
#include "control/show_loop.h"
#include "data/program.h"
#include "module/loader.h"
#include "player/player.h"
#include "show/show.h"

namespace kv {

uint16_t portForKey(uint8_t key) {
  return key >= '0' && key <= '8' ? PortTable[key - '0'] : DefaultCardPort;
}

void startUp(Program& program) {
  Pc& pc = program.pc;
  // Quirk: the resize's result is not checked.
  pc.dos.resize(pc.dos.programSegment(), ProgramParagraphs);
  buildRowOffsetTable(program.show);
  shiftStripColours(program.show);

  pc.dos.print(CardQuestion);
  uint8_t key = pc.dos.readKeyNoEcho();
  if (key == 'Y' || key == 'y') {
    program.show.CardInUse = 0xFFFF;
    pc.dos.print(PortMenu);
    program.player.GusPort = portForKey(pc.dos.readKeyNoEcho());
    // Quirk: the card's presence is never tested; the set-up goes to whatever port was chosen.
    setUpCard(program.player, pc);
    resetPlayer(program.player);
    if (!loadModule(program.player, pc, ModuleFileName)) {
      // Quirk: a failed load says nothing and ends the program with code 0, straight to the end
      // screen; the card set-up already done is not undone.
      program.show.CardInUse = 0;
      shutdown(program);
    }
    startPlayer(program.player, pc);
  }
  pc.bus.out8(PicMaskPort, ShowInterruptMask);
  runShow(program);
}

void shutdown(Program& program) {
  Pc& pc = program.pc;
  // Quirk: every interrupt line is opened, not the mask found at start restored.
  pc.bus.out8(PicMaskPort, OpenInterruptMask);
  if (program.show.CardInUse) {
    stopPlayer(program.player, pc);
    freeModuleMemory(program.player, pc);
  }
  pc.vga.setMode(0x03);
  std::copy(EndScreen.begin(), EndScreen.end(), pc.vga.textBuffer.begin());
  pc.vga.setCursor(0, EndScreenCursorRow, 0);
  pc.dos.exitProgram(0);  // Quirk: exit code 0 on every path, Esc and a failed load alike
}

void runProgram(Program& program) {
  startUp(program);
}

}  // namespace kv
