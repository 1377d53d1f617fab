// The show's drawing operations: the screen model's start-up steps, the strip drop, page
// composition and text, and the strip slide.
#pragma once
#include <cstdint>

#include "data/program.h"
#include "data/show_state.h"

namespace kv {

// How the drop and the slide wait for their frames. Each call returns at the start of the next
// frame; the program's control provides it (waitFrame with its Esc polling), so a call may end
// the program and never return.
class FramePacer {
 public:
  virtual void nextFrame() = 0;

 protected:
  ~FramePacer() = default;
};

void buildRowOffsetTable(ShowData& show);
void shiftStripColours(ShowData& show);
void setShowMode(Program& program);

enum class DropForm { First, PushDown };
void dropStrip(Program& program, FramePacer& frames, DropForm form);

void composePage(ShowData& show);
void drawTextPage(ShowData& show);
uint16_t measureLine(const uint8_t* line);
void drawGlyph(ShowData& show, uint8_t character, int x, int y);

void slideStrip(Program& program, FramePacer& frames);
void slideStep(Program& program, int x, int previousX);

}  // namespace kv
