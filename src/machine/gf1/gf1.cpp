// The GF1's ports and registers: port reads, the register writes decoded in one place (each
// masked to its register's width), read-back, the IRQ source and summary. The voices' mixing is
// gf1_mixer.cpp. Thread rules: as the chip (gf1.h), serialised by the caller.
#include "machine/gf1/gf1.h"

#include <algorithm>

namespace kv {

using namespace gf1;

namespace {

// High word: address bits 19..7 in bits 12..0. Low word: address bits 6..0 in bits 15..9, then
// the 9-bit fraction; so the 29-bit position is simply (high & 1FFFh) << 16 | low.
constexpr int32_t withHigh(int32_t value, uint16_t high) {
  return (int32_t{high & 0x1FFF} << 16) | (value & 0xFFFF);
}
constexpr int32_t withLow(int32_t value, uint16_t low) {
  return (value & ~0xFFFF) | low;
}
// Loop bounds keep only 4 fraction bits (bits 8..5 of the low word).
constexpr uint16_t BoundLowMask = 0xFFE0;

}  // namespace

void Gf1::reset() {
  laterFrames_ = 0;  // the frames waiting are from before the reset: nobody hears them now
  s_ = Gf1State{};
  standingValid_ = false;
}

void Gf1::resetVoices() {
  s_.voices.fill(Gf1Voice{});
  s_.activeVoices = MinVoices;
  s_.dmaControl = s_.timerControl = s_.sampleControl = 0;
}

bool Gf1::outputEnabled() const {
  return (s_.reset & (ResetRun | ResetDacEnable)) == (ResetRun | ResetDacEnable) &&
         !(s_.mixControl & MixLineOutOff);
}

uint8_t Gf1::in8(uint16_t port) {
  flush();
  uint16_t offset = static_cast<uint16_t>(port - base_);
  uint8_t reg = s_.registerSelect;
  switch (offset) {
    case IrqStatusPort:
      return irqStatus();
    case TimerControlPort:
      return 0;  // no timer has expired
    case VoiceSelectPort:
      return s_.voiceSelect;
    case RegisterSelectPort:
      return s_.busLatch;
    case DataLowPort: {
      // 8-bit registers read back through 3X4h too, without the side effect of 8Fh.
      uint16_t value = readRegister(reg, false);
      return s_.busLatch = static_cast<uint8_t>(value);
    }
    case DataHighPort: {
      standingValid_ = false;  // reading 8Fh clears IRQ bits that a standing voice may raise again
      uint16_t value =
          isWordRegister(reg) ? readRegister(reg, false) >> 8 : readRegister(reg, true);
      return s_.busLatch = static_cast<uint8_t>(value);
    }
    case DramPort:
      return s_.memory[s_.dramAddress];  // no auto-increment
    default:
      return 0xFF;  // mix control (write only) and unused ports; programs read them as a delay
  }
}

// Every register write lands here; each case masks to the register's width.
void Gf1::writeRegister(uint8_t reg, uint16_t value) {
  Gf1Voice& v = voice();
  switch (reg) {
    case SetControl:
      v.wave.control = static_cast<uint8_t>(value);
      break;
    case SetFrequency:
      v.frequency = value;
      v.wave.increment = value >> 1;  // bit 0 is ignored
      break;
    case SetStartHigh:
      v.wave.start = withHigh(v.wave.start, value);
      break;
    case SetStartLow:
      v.wave.start = withLow(v.wave.start, value & BoundLowMask);
      break;
    case SetEndHigh:
      v.wave.end = withHigh(v.wave.end, value);
      break;
    case SetEndLow:
      v.wave.end = withLow(v.wave.end, value & BoundLowMask);
      break;
    case SetVolumeRate:
      v.rampRate = static_cast<uint8_t>(value);
      v.ramp.increment = value & 0x3F;
      v.rampWait = 0;
      break;
    case SetVolumeStart:
      v.ramp.start = (value & 0xFF) << 4;
      break;
    case SetVolumeEnd:
      v.ramp.end = (value & 0xFF) << 4;
      break;
    case SetVolume:
      v.ramp.current = value >> 4;  // bits 3..0 unused
      break;
    case SetAccHigh:
      v.wave.current = withHigh(v.wave.current, value);
      break;
    case SetAccLow:
      v.wave.current = withLow(v.wave.current, value);
      break;
    case SetBalance:
      v.pan = value & 0x0F;
      break;
    case SetVolumeControl:
      v.ramp.control = static_cast<uint8_t>(value);
      v.rampWait = 0;
      break;
    case SetVoices:
      // The SDK forces counts below 14 up to 14.
      s_.activeVoices = std::clamp<uint32_t>((value & 0x1F) + 1u, MinVoices, MaxVoices);
      break;
    case DmaControl:
      s_.dmaControl = static_cast<uint8_t>(value);
      break;
    case SetDmaAddress:
      s_.dmaAddress = value;
      break;
    case SetDramLow:
      s_.dramAddress = (s_.dramAddress & 0xF0000) | value;
      break;
    case SetDramHigh:
      s_.dramAddress = (s_.dramAddress & 0xFFFF) | (value & 0x0Fu) << 16;  // bits 3..0 only
      break;
    case TimerControl:
      s_.timerControl = static_cast<uint8_t>(value);
      break;
    case Timer1:
      s_.timer1 = static_cast<uint8_t>(value);
      break;
    case Timer2:
      s_.timer2 = static_cast<uint8_t>(value);
      break;
    case SetSampleRate:
      s_.sampleRate = static_cast<uint8_t>(value);
      break;
    case SampleControl:
      s_.sampleControl = static_cast<uint8_t>(value);
      break;
    case SetJoystick:
      s_.joystickTrim = static_cast<uint8_t>(value);
      break;
    case MasterReset: {
      // Bits 3-7 do not exist. A write with b0 = 0 holds the chip in reset and clears b1-b2; so
      // does the write that takes b0 from 0 to 1, so leaving reset takes two writes (01h, 07h).
      uint8_t bits = value & 0x07;
      if (!(bits & ResetRun)) {
        s_.reset = 0;
        resetVoices();
      } else {
        s_.reset = (s_.reset & ResetRun) ? bits : ResetRun;
      }
      break;
    }
    default:
      break;  // read-only or absent registers
  }
}

uint16_t Gf1::readRegister(uint8_t reg, bool consume) {
  const Gf1Voice& v = voice();
  switch (reg) {
    case GetControl:
      return v.wave.control;
    case GetFrequency:
      return v.frequency;
    case GetStartHigh:
      return static_cast<uint16_t>(v.wave.start >> 16);
    case GetStartLow:
      return static_cast<uint16_t>(v.wave.start);
    case GetEndHigh:
      return static_cast<uint16_t>(v.wave.end >> 16);
    case GetEndLow:
      return static_cast<uint16_t>(v.wave.end);
    case GetVolumeRate:
      return v.rampRate;
    case GetVolumeStart:
      return static_cast<uint16_t>(v.ramp.start >> 4);
    case GetVolumeEnd:
      return static_cast<uint16_t>(v.ramp.end >> 4);
    case GetVolume:
      return static_cast<uint16_t>(v.ramp.current << 4);
    case GetAccHigh:
      return static_cast<uint16_t>(v.wave.current >> 16);
    case GetAccLow:
      return static_cast<uint16_t>(v.wave.current);
    case GetBalance:
      return v.pan;
    case GetVolumeControl:
      return v.ramp.control;
    case GetVoices:
      return static_cast<uint16_t>(0xC0 | (s_.activeVoices - 1));
    case GetIrqv:
      return consume ? takeIrqSource() : irqSource();
    // Global registers read at their own number. No DMA or sampling runs, so their terminal
    // count bit (b6) is never pending.
    case DmaControl:
      return s_.dmaControl & ~0x40;
    case SampleControl:
      return s_.sampleControl & ~0x40;
    case SetDmaAddress:
      return s_.dmaAddress;
    case SetDramLow:
      return static_cast<uint16_t>(s_.dramAddress);
    case SetDramHigh:
      return static_cast<uint16_t>(s_.dramAddress >> 16);
    case TimerControl:
      return s_.timerControl;
    case Timer1:
      return s_.timer1;
    case Timer2:
      return s_.timer2;
    case SetSampleRate:
      return s_.sampleRate;
    case SetJoystick:
      return s_.joystickTrim;
    case MasterReset:
      return s_.reset;
    default:
      return 0;
  }
}

// 8Fh: the lowest active voice with a pending IRQ; b7 = 0 for a wave IRQ, b6 = 0 for a ramp
// IRQ, b5 always 1. E0h when none is pending. (Which voice comes first is not documented.)
uint8_t Gf1::irqSource() const {
  for (uint32_t i = 0; i < s_.activeVoices; ++i) {
    const Gf1Voice& v = s_.voices[i];
    bool wave = v.wave.control & VoiceIrqPending, ramp = v.ramp.control & VoiceIrqPending;
    if (wave || ramp) return static_cast<uint8_t>(0x20 | i | (wave ? 0 : 0x80) | (ramp ? 0 : 0x40));
  }
  return 0xE0;
}

uint8_t Gf1::takeIrqSource() {
  uint8_t source = irqSource();
  if (source != 0xE0) {
    Gf1Voice& v = s_.voices[source & 0x1F];
    v.wave.control &= ~VoiceIrqPending;
    v.ramp.control &= ~VoiceIrqPending;
  }
  return source;
}

// 2X6h: b5 any wave IRQ pending, b6 any ramp IRQ pending. Reading it clears nothing.
uint8_t Gf1::irqStatus() const {
  uint8_t status = 0;
  for (uint32_t i = 0; i < s_.activeVoices; ++i) {
    if (s_.voices[i].wave.control & VoiceIrqPending) status |= IrqStatusWave;
    if (s_.voices[i].ramp.control & VoiceIrqPending) status |= IrqStatusRamp;
  }
  return status;
}

}  // namespace kv
