// Register access on the card at one base port through the PC's I/O bus: select a voice or a
// register, then write or read its data; and the settling delay of six mix-control reads.
#pragma once
#include <cstdint>

#include "machine/gf1/gf1_registers.h"
#include "machine/io_bus.h"

namespace kv {

constexpr int CardDelayReads = 6;

struct CardRegisters {
  IoBus& bus;
  uint16_t base;

  uint16_t port(uint16_t offset) const { return static_cast<uint16_t>(base + offset); }
  void selectVoice(uint8_t voice) { bus.out8(port(gf1::VoiceSelectPort), voice); }
  void selectRegister(uint8_t reg) { bus.out8(port(gf1::RegisterSelectPort), reg); }
  // 8-bit registers take their value at the data high port.
  void writeByte(uint8_t reg, uint8_t value) {
    selectRegister(reg);
    bus.out8(port(gf1::DataHighPort), value);
  }
  void writeWord(uint8_t reg, uint16_t value) {
    selectRegister(reg);
    bus.out16(port(gf1::DataLowPort), value);
  }
  uint8_t readByte(uint8_t reg) {
    selectRegister(reg);
    return bus.in8(port(gf1::DataHighPort));
  }
  uint16_t readWord(uint8_t reg) {
    selectRegister(reg);
    return bus.in16(port(gf1::DataLowPort));
  }
  void delay() {
    for (int i = 0; i < CardDelayReads; ++i) bus.in8(port(gf1::MixControlPort));
  }
};

}  // namespace kv
