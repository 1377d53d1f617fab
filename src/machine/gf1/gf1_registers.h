// Port offsets, register numbers and register bits of the GF1, named once after the Gravis SDK's
// mnemonics (ULTRADOC / the low-level toolkit), for the card code and the emulation alike.
#pragma once
#include <cstdint>

namespace kv::gf1 {

// Port offsets from the card's base port (2X0h / 3X0h in the SDK's notation).
constexpr uint16_t MixControlPort = 0x000;      // 2X0, write only
constexpr uint16_t IrqStatusPort = 0x006;       // 2X6
constexpr uint16_t TimerControlPort = 0x008;    // 2X8, AdLib-style timer control
constexpr uint16_t TimerDataPort = 0x009;       // 2X9
constexpr uint16_t IrqDmaControlPort = 0x00B;   // 2XB, latch programming
constexpr uint16_t VoiceSelectPort = 0x102;     // 3X2, "page"
constexpr uint16_t RegisterSelectPort = 0x103;  // 3X3
constexpr uint16_t DataLowPort = 0x104;         // 3X4, low byte or 16-bit data
constexpr uint16_t DataHighPort = 0x105;        // 3X5, high byte or 8-bit data
constexpr uint16_t DramPort = 0x107;            // 3X7, the byte at the DRAM I/O address

// Register numbers. Voice registers are read back at their number + ReadOffset.
enum Register : uint8_t {
  SetControl = 0x00,    // voice control, 8-bit
  SetFrequency = 0x01,  // frequency control (FC), 16-bit
  SetStartHigh = 0x02,  // loop start, 16-bit pair
  SetStartLow = 0x03,
  SetEndHigh = 0x04,  // loop end, 16-bit pair
  SetEndLow = 0x05,
  SetVolumeRate = 0x06,   // ramp rate, 8-bit
  SetVolumeStart = 0x07,  // ramp start (top 8 bits of the volume), 8-bit
  SetVolumeEnd = 0x08,    // ramp end, 8-bit
  SetVolume = 0x09,       // current volume, 16-bit (bits 15..4)
  SetAccHigh = 0x0A,      // current address, 16-bit pair
  SetAccLow = 0x0B,
  SetBalance = 0x0C,        // pan 0..15, 8-bit
  SetVolumeControl = 0x0D,  // ramp control, 8-bit
  SetVoices = 0x0E,         // active voices: C0h + N - 1, 8-bit
  DmaControl = 0x41,
  SetDmaAddress = 0x42,
  SetDramLow = 0x43,   // DRAM I/O address bits 15..0, 16-bit
  SetDramHigh = 0x44,  // DRAM I/O address bits 19..16, 8-bit
  TimerControl = 0x45,
  Timer1 = 0x46,
  Timer2 = 0x47,
  SetSampleRate = 0x48,
  SampleControl = 0x49,
  SetJoystick = 0x4B,
  MasterReset = 0x4C,
  GetControl = 0x80,  // read-back of the voice registers: number + 80h
  GetFrequency = 0x81,
  GetStartHigh = 0x82,
  GetStartLow = 0x83,
  GetEndHigh = 0x84,
  GetEndLow = 0x85,
  GetVolumeRate = 0x86,
  GetVolumeStart = 0x87,
  GetVolumeEnd = 0x88,
  GetVolume = 0x89,
  GetAccHigh = 0x8A,
  GetAccLow = 0x8B,
  GetBalance = 0x8C,
  GetVolumeControl = 0x8D,
  GetVoices = 0x8E,
  GetIrqv = 0x8F,  // IRQ source, read only; reading it clears the voice reported
};
constexpr uint8_t ReadOffset = 0x80;

// 16-bit registers take their value when the high byte arrives at 3X5h (GF1.md §1).
constexpr bool isWordRegister(uint8_t reg) {
  if (reg >= GetControl && reg < GetIrqv) reg = static_cast<uint8_t>(reg - ReadOffset);
  switch (reg) {
    case SetFrequency:
    case SetStartHigh:
    case SetStartLow:
    case SetEndHigh:
    case SetEndLow:
    case SetVolume:
    case SetAccHigh:
    case SetAccLow:
    case SetDmaAddress:
    case SetDramLow:
      return true;
    default:
      return false;
  }
}

// Voice control (00h) and, with the same layout, ramp control (0Dh).
constexpr uint8_t VoiceStopped = 0x01;  // status: the voice (or ramp) has stopped
constexpr uint8_t VoiceStop = 0x02;     // software stop
constexpr uint8_t Voice16Bit = 0x04;    // 00h only: 16-bit samples
constexpr uint8_t RampRollover = 0x04;  // 0Dh only: rollover, acts on the wave address
constexpr uint8_t VoiceLoop = 0x08;
constexpr uint8_t VoiceBidirectional = 0x10;
constexpr uint8_t VoiceIrqEnable = 0x20;
constexpr uint8_t VoiceDecreasing = 0x40;  // direction: 1 = down
constexpr uint8_t VoiceIrqPending = 0x80;

// Reset register 4Ch.
constexpr uint8_t ResetRun = 0x01;        // 0 holds the GF1 in reset
constexpr uint8_t ResetDacEnable = 0x02;  // no output without it
constexpr uint8_t ResetIrqEnable = 0x04;  // gates the voice wave and ramp IRQs

// Mix control (2X0h).
constexpr uint8_t MixLineInOff = 0x01;
constexpr uint8_t MixLineOutOff = 0x02;  // output on means this bit is 0
constexpr uint8_t MixMicIn = 0x04;
constexpr uint8_t MixLatchesOn = 0x08;

// IRQ status (2X6h) bits this emulation can raise.
constexpr uint8_t IrqStatusWave = 0x20;
constexpr uint8_t IrqStatusRamp = 0x40;

constexpr uint32_t FrameClockHz = 617400;  // frames per second times the number of active voices
constexpr uint32_t MinVoices = 14;
constexpr uint32_t MaxVoices = 32;
constexpr uint32_t MemoryBytes = 1u << 20;

}  // namespace kv::gf1
