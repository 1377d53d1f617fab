// PLACEHOLDER: the GF1 synthesizer device. Replaced by the full emulation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/io_bus.h"

namespace kv {

class Gf1 : public IoDevice {
 public:
  explicit Gf1(uint16_t basePort = 0x220) : base_(basePort) {}
  uint16_t basePort() const { return base_; }
  uint8_t in8(uint16_t) override { return 0xFF; }
  void out8(uint16_t, uint8_t) override {}
  // Mixes `frames` stereo frames (interleaved int16) at the chip's own rate.
  void render(int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames * 2; ++i) stereo[i] = 0;
  }
  uint32_t activeVoices() const { return 14; }

 private:
  uint16_t base_;
};

}  // namespace kv
