// A GF1 at base 240h driven by small register programs, as a DOS program would drive it.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/gf1/gf1.h"

namespace kv::test {

// A sample position as the chip keeps it: 20-bit address and 9-bit fraction.
constexpr int32_t pos(uint32_t address, uint32_t frac = 0) {
  return static_cast<int32_t>(address << 9 | frac);
}

// Register access to a chip at its base port, as the program makes it.
struct ChipPorts {
  Gf1& chip;
  uint16_t base;

  void out(uint16_t offset, uint8_t v) { chip.out8(static_cast<uint16_t>(base + offset), v); }
  uint8_t in(uint16_t offset) { return chip.in8(static_cast<uint16_t>(base + offset)); }
  void voice(int v) { out(gf1::VoiceSelectPort, static_cast<uint8_t>(v)); }
  void set8(uint8_t reg, uint8_t v) {
    out(gf1::RegisterSelectPort, reg);
    out(gf1::DataHighPort, v);
  }
  void set16(uint8_t reg, uint16_t v) {
    out(gf1::RegisterSelectPort, reg);
    chip.out16(static_cast<uint16_t>(base + gf1::DataLowPort), v);
  }
  uint8_t get8(uint8_t reg) {
    out(gf1::RegisterSelectPort, reg);
    return in(gf1::DataHighPort);
  }
  uint16_t get16(uint8_t reg) {
    out(gf1::RegisterSelectPort, reg);
    return chip.in16(static_cast<uint16_t>(base + gf1::DataLowPort));
  }
  // A 29-bit position into a high/low register pair (02h, 04h or 0Ah).
  void setPosition(uint8_t highReg, int32_t position) {
    set16(highReg, static_cast<uint16_t>(position >> 16));
    set16(static_cast<uint8_t>(highReg + 1), static_cast<uint16_t>(position));
  }
  void poke(uint32_t address, uint8_t byte) {
    set16(gf1::SetDramLow, static_cast<uint16_t>(address));
    set8(gf1::SetDramHigh, static_cast<uint8_t>(address >> 16));
    out(gf1::DramPort, byte);
  }
  std::vector<int16_t> render(size_t frames) {
    std::vector<int16_t> out(frames * 2);
    chip.render(out.data(), frames);
    return out;
  }
  const Gf1Voice& state(int v) const { return chip.state().voices[v]; }
};

// A chip of its own at 240h.
struct ChipRig : ChipPorts {
  static constexpr uint16_t Base = 0x240;
  ChipRig() : ChipPorts{own_, Base} {}
  ChipRig(const ChipRig&) = delete;
  ChipRig& operator=(const ChipRig&) = delete;

 private:
  Gf1 own_{Base};
};

}  // namespace kv::test
