// A software GF1, the synthesizer of the Gravis UltraSound, as DOS programs drive it through its
// ports: 32 voices of which register 0Eh enables N (14..32), one output frame per pass over the
// N voices at 617,400 / N frames a second, 1 MB of sample memory poked through 43h/44h and 3X7h,
// linear interpolation with the 9-bit position fraction, forward and bidirectional loops with
// the overshoot carried, one-shot stop on the boundary, rollover, the 12-bit logarithmic volume
// with ramps, the constant-power 16-position pan law, 8- and 16-bit samples, the reset register
// 4Ch, the mix control's output switch, IRQ pending bits with the 8Fh source register and the
// 2X6h summary, and read-back of the voice registers.
// Not emulated: DMA transfers, sampling (ADC), the two timers (their registers only store),
// MIDI, the IRQ/DMA latches and any interrupt line to the PC, the ICS mixer, memory sizes below
// 1 MB (all four banks are fitted), timing inside a frame (writes take effect at once).
// Sources: GF1.md (the facts sheet beside the design, itself from the Gravis SDK, the InterWave
// guide and hardware reports); where it marks a point unsettled, its advice is taken and the
// place says so.
// Mixing is in integers: each voice's interpolated sample (16-bit scale) times its side's gain
// (volume minus pan attenuation through the volume law) is summed exactly (in doubles, which hold
// every such sum exactly) and rounded once, then saturated to 16 bits; a full-scale voice at FFFh,
// panned fully to one side, is full scale.
// Thread rules: not locked itself. Every port access and render() must be serialised by the
// caller; the Pc does so with its interrupt lock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/zeroed_bytes.h"
#include "machine/gf1/gf1_registers.h"
#include "machine/gf1/gf1_voice.h"
#include "machine/io_bus.h"

namespace kv {

// The chip's whole state: registers, voices and sample memory.
struct Gf1State {
  std::array<Gf1Voice, gf1::MaxVoices> voices{};
  ZeroedBytes memory = ZeroedBytes(gf1::MemoryBytes);
  uint8_t voiceSelect = 0;     // 3X2h
  uint8_t registerSelect = 0;  // 3X3h
  uint8_t dataLow = 0;         // 3X4h byte, waiting for the high byte of a 16-bit write
  uint8_t busLatch = 0;        // what a read of 3X3h returns
  // Assumed left by the DOS initialisation utility: running, DAC on, output on.
  uint8_t reset = gf1::ResetRun | gf1::ResetDacEnable | gf1::ResetIrqEnable;  // 4Ch
  uint8_t mixControl = 0;                                                     // 2X0h
  uint32_t activeVoices = gf1::MinVoices;
  uint32_t dramAddress = 0;  // 43h/44h, 20 bits
  // Stored, not acted on.
  uint16_t dmaAddress = 0;  // 42h
  uint8_t dmaControl = 0, timerControl = 0, timer1 = 0, timer2 = 0;
  uint8_t sampleRate = 0, sampleControl = 0, joystickTrim = 29, adlibControl = 0;
  bool operator==(const Gf1State&) const = default;
};

class Gf1 final : public IoDevice {
 public:
  explicit Gf1(uint16_t basePort) : base_(basePort) {}
  uint16_t basePort() const { return base_; }

  // Power-on state: every register as after reset, the memory cleared.
  void reset();

  // Ports are absolute (base + 0..0Fh, base + 100h..10Fh). Word access is two byte accesses,
  // low port first, which also gives the 16-bit register write through 3X4h. The writes are
  // defined here, so that a caller that names its port gets only that port's work.
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override {
    write8(static_cast<uint16_t>(port - base_), value);
  }
  void out16(uint16_t port, uint16_t value) override {
    write16(static_cast<uint16_t>(port - base_), value);
  }
  // The same writes by offset from the base port (gf1_registers.h), for callers that know it.
  void write8(uint16_t offset, uint8_t value);
  void write16(uint16_t offset, uint16_t value);

  // Mixes `frames` stereo frames (interleaved int16) at the chip's own rate, frameRateHz().
  void render(int16_t* stereo, size_t frames);
  // Moves the voices on by `frames` frames exactly as render() does, without mixing: for output
  // nobody hears.
  void advance(size_t frames);
  // The same, later: the frames wait (a run of them, one after another in memory), and are mixed
  // or moved on, the same samples as at once, before the next port access, render(), advance()
  // or flush(). Most timer interrupts leave the card alone, so a run spans many of them. `stereo`
  // must stay valid until then; null: advance().
  void renderLater(int16_t* stereo, size_t frames);
  void flush() {
    if (laterFrames_ != 0) flushLater();
  }

  uint32_t activeVoices() const { return s_.activeVoices; }
  double frameRateHz() const { return double(gf1::FrameClockHz) / s_.activeVoices; }
  // Sound reaches the output: out of reset, DAC enabled and the mix control's line out on.
  bool outputEnabled() const;
  // The state after the frames rendered so far (flush() first, for any that wait).
  const Gf1State& state() const { return s_; }

 private:
  void writeRegister(uint8_t reg, uint16_t value);
  uint16_t readRegister(uint8_t reg, bool consume);
  void resetVoices();
  uint8_t irqSource() const;
  uint8_t takeIrqSource();
  uint8_t irqStatus() const;
  Gf1Voice& voice() { return s_.voices[s_.voiceSelect & 0x1F]; }
  // Interpolated sample at a voice's position, 16-bit scale times 512.
  int32_t sampleAt(const Gf1Voice& v) const;
  template <bool Mix>
  void runVoice(Gf1Voice& v, double* left, double* right, size_t frames);
  template <bool Mix>
  void run(int16_t* stereo, size_t frames);
  void flushLater();

  uint16_t base_;
  Gf1State s_;
  // What the voices that stand still (wave and ramp stopped) add to every frame, and which they
  // are; kept until a register or memory access through a port, or a voice coming to a stop,
  // changes it (selecting a voice or a register changes nothing it depends on).
  bool standingValid_ = false;
  uint32_t standingVoices_ = 0;  // bit i: voice i stands still
  int64_t standingLeft_ = 0, standingRight_ = 0;
  // Frames waiting to be rendered (renderLater), and where their samples go (null: none).
  int16_t* laterOut_ = nullptr;
  size_t laterFrames_ = 0;
};

inline void Gf1::write8(uint16_t offset, uint8_t value) {
  flush();
  switch (offset) {
    case gf1::MixControlPort:
      s_.mixControl = value;
      break;
    case gf1::TimerControlPort:
      s_.adlibControl = value;
      break;
    case gf1::VoiceSelectPort:
      s_.voiceSelect = value & 0x1F;
      break;
    case gf1::RegisterSelectPort:
      s_.registerSelect = s_.busLatch = value;
      break;
    case gf1::DataLowPort:
      s_.dataLow = s_.busLatch = value;  // a 16-bit register waits for its high byte
      break;
    case gf1::DataHighPort:
      standingValid_ = false;
      s_.busLatch = value;
      writeRegister(s_.registerSelect, gf1::isWordRegister(s_.registerSelect)
                                           ? static_cast<uint16_t>(s_.dataLow | value << 8)
                                           : value);
      break;
    case gf1::DramPort:
      standingValid_ = false;
      s_.memory[s_.dramAddress] = value;
      break;
    default:
      break;
  }
}

// The two byte writes of a word at 3X4h in one step; elsewhere, two byte writes.
inline void Gf1::write16(uint16_t offset, uint16_t value) {
  if (offset != gf1::DataLowPort) {
    write8(offset, static_cast<uint8_t>(value));
    write8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
    return;
  }
  flush();
  standingValid_ = false;
  s_.dataLow = static_cast<uint8_t>(value);
  s_.busLatch = static_cast<uint8_t>(value >> 8);
  uint8_t reg = s_.registerSelect;
  writeRegister(reg, gf1::isWordRegister(reg) ? value : static_cast<uint16_t>(value >> 8));
}

}  // namespace kv
