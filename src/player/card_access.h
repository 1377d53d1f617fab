// The values the player writes to the card, in the register layouts of gf1_registers.h; register
// access itself goes through CardRegisters.
#pragma once
#include <cstdint>

#include "card/card_registers.h"
#include "machine/gf1/gf1_registers.h"

namespace kv {

constexpr uint8_t VoiceHalt = gf1::VoiceStopped | gf1::VoiceStop;  // 03h, voice control and ramp
constexpr uint8_t RampUp = 0x00;
constexpr uint8_t RampDown = gf1::VoiceDecreasing;  // 40h
constexpr uint8_t MixOutputOn = gf1::MixLineInOff;  // 01h: output on, line in off
constexpr uint8_t MixOutputOff = gf1::MixLineInOff | gf1::MixLineOutOff;  // 03h

}  // namespace kv
