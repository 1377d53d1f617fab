// PLACEHOLDER until the show's drawing lands: keeps the show's timing with blank frames.
#include "control/program.h"
#include "control/show_loop.h"
#include "show/show.h"

namespace kv {

void buildRowOffsetTable(ShowData& show) {
  for (int y = 0; y < PageHeight; ++y) show.rowOffsets[y] = static_cast<uint16_t>(y * PageWidth);
}
void shiftStripColours(ShowData&) {}
void setShowMode(Program& program) { program.pc.vga.setMode(0x13); }
void dropStrip(Program& program, DropForm) {
  for (int k = 0; k < 182; ++k) waitFrame(program);
}
void composePage(ShowData&) {}
void drawTextPage(ShowData&) {}
uint16_t measureLine(const uint8_t*) { return 0; }
void drawGlyph(ShowData&, uint8_t, int, int) {}
void slideStrip(Program& program) {
  for (int i = 0; i < 198; ++i) waitFrame(program);
}
void slideStep(Program&, int, int) {}

}  // namespace kv
