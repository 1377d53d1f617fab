// The player's register access to the card at GusPort through the PC's I/O bus: select a voice,
// write a register's byte or word, read a word back, and the six-read settling delay.
#pragma once
#include <cstdint>

#include "platform/gf1/gf1_registers.h"
#include "platform/io_bus.h"

namespace kv {

// Values the player writes, in the register layouts of gf1_registers.h.
constexpr uint8_t VoiceHalt = gf1::VoiceStopped | gf1::VoiceStop;  // 03h, voice control and ramp
constexpr uint8_t RampUp = 0x00;
constexpr uint8_t RampDown = gf1::VoiceDecreasing;                  // 40h
constexpr uint8_t MixOutputOn = gf1::MixLineInOff;                  // 01h: output on, line in off
constexpr uint8_t MixOutputOff = gf1::MixLineInOff | gf1::MixLineOutOff;  // 03h
constexpr int DelayReads = 6;

struct CardAccess {
  IoBus& bus;
  uint16_t base;

  uint16_t port(uint16_t offset) const { return static_cast<uint16_t>(base + offset); }
  void selectVoice(int voice) { bus.out8(port(gf1::VoiceSelectPort), static_cast<uint8_t>(voice)); }
  void writeByte(uint8_t reg, uint8_t value) {
    bus.out8(port(gf1::RegisterSelectPort), reg);
    bus.out8(port(gf1::DataHighPort), value);
  }
  void writeWord(uint8_t reg, uint16_t value) {
    bus.out8(port(gf1::RegisterSelectPort), reg);
    bus.out16(port(gf1::DataLowPort), value);
  }
  uint16_t readWord(uint8_t reg) {
    bus.out8(port(gf1::RegisterSelectPort), reg);
    return bus.in16(port(gf1::DataLowPort));
  }
  void delay() {
    for (int i = 0; i < DelayReads; ++i) bus.in8(port(gf1::MixControlPort));
  }
};

}  // namespace kv
