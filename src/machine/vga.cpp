#include "machine/vga.h"

#include <algorithm>

namespace kv {

void Vga::setMode(uint8_t mode) {
  mode_ = mode;
  frameBuffer.fill(0);
  for (size_t i = 0; i < textBuffer.size(); i += 2) {
    textBuffer[i] = ' ';
    textBuffer[i + 1] = 0x07;
  }
  cursorRow_ = cursorColumn_ = 0;
}

void Vga::setDacBlock(int first, int count, const uint8_t* rgb) {
  for (int i = 0; i < count && first + i < 256; ++i)
    for (int c = 0; c < 3; ++c) dac[(first + i) * 3 + c] = rgb[i * 3 + c] & 0x3F;
}

void Vga::setCursor(int, int row, int column) {
  cursorRow_ = std::clamp(row, 0, TextRows - 1);
  cursorColumn_ = std::clamp(column, 0, TextColumns - 1);
}

// The retrace is a short pulse and the display period a long one: a read in the retrace sees it
// end at the next read; the first read of a display period sees 0, and a later one waits (through
// the host, never spinning) for the next pulse to begin. waitFrame's two loops thus take exactly
// one pulse each time.
uint8_t Vga::in8(uint16_t port) {
  if (port != InputStatusPort) return 0xFF;
  switch (beam_) {
    case Beam::Retrace:
      beam_ = Beam::DisplayStart;
      return VerticalRetraceBit;
    case Beam::DisplayStart:
      beam_ = Beam::Display;
      return 0;
    case Beam::Display:
      break;
  }
  if (!retrace_.waitRetrace(*this)) return 0;
  ++retraceCount_;
  beam_ = Beam::Retrace;
  return VerticalRetraceBit;
}

}  // namespace kv
