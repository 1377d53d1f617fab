#include "machine/pc_devices.h"

namespace kv {

void Pit::out8(uint16_t port, uint8_t value) {
  if (port == PitControlPort) {
    if ((value >> 6) == 0) {  // channel 0
      control_ = value;
      highNext_ = false;
    }
    return;
  }
  if (port != PitChannel0Port) return;
  if ((control_ >> 4 & 3) != 3) {  // only the low-then-high access mode is used
    divisor_.store(value ? value : 65536);
    return;
  }
  if (!highNext_) {
    lowByte_ = value;
    highNext_ = true;
    return;
  }
  highNext_ = false;
  uint32_t d = static_cast<uint32_t>(value) << 8 | lowByte_;
  divisor_.store(d ? d : 65536);
}

}  // namespace kv
