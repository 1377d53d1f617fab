// The show's drawing operations: the screen model's start-up steps, the strip drop, page
// composition and text, and the strip slide.
#pragma once
#include <cstdint>

#include "control/show_state.h"

namespace kv {

struct Program;

void buildRowOffsetTable(ShowData& show);
void shiftStripColours(ShowData& show);
void setShowMode(Program& program);

enum class DropForm { First, PushDown };
void dropStrip(Program& program, DropForm form);

void composePage(ShowData& show);
void drawTextPage(ShowData& show);
uint16_t measureLine(const uint8_t* line);
void drawGlyph(ShowData& show, uint8_t character, int x, int y);

void slideStrip(Program& program);
void slideStep(Program& program, int x, int previousX);

}  // namespace kv
