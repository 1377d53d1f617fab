// One GF1 voice: its two counters (wave position and volume ramp), the volume law and the pan
// law. Plain data and pure functions; the chip (gf1.h) owns the voices and decodes the writes.
// Sources: GF1.md §2.2-2.6 (registers, volume, pan), §5 (boundary rules), §6 (interpolation).
#pragma once
#include <array>
#include <cstdint>

#include "machine/gf1/gf1_registers.h"

namespace kv {

// The counter both the wave position and the volume ramp are: it moves by `increment` each step
// from `current` towards `end` (up) or `start` (down) and meets its boundary with >= / <=.
// `control` has the layout of registers 00h and 0Dh (stopped, stop, loop, bidirectional, IRQ
// enable, direction, IRQ pending).
// Wave: values are 20.9 fixed-point sample addresses (29 bits, modulo 2^29), increment FC >> 1.
// Ramp: values are the 12-bit volume; bounds are the 8-bit ramp registers << 4.
struct Gf1Counter {
  int32_t current = 0;
  int32_t start = 0;
  int32_t end = 0;
  int32_t increment = 0;
  uint8_t control = gf1::VoiceStopped;

  bool stopped() const { return control & (gf1::VoiceStopped | gf1::VoiceStop); }
  bool operator==(const Gf1Counter&) const = default;
};

constexpr int32_t WaveWrapMask = (1 << 29) - 1;  // 20 address bits + 9 fraction bits
constexpr int32_t NoWrap = -1;                   // the volume does not wrap; it is clamped

// One step of a counter. The wave wraps (`wrapMask`) before the boundary test, so a backward
// step below 0 lands at the top of memory and can pass over a small start, as on the card.
// On the boundary: IRQ pending if enabled; loop jumps (or reflects, bidirectional) with the
// overshoot carried; else rollover (wave only) keeps going; else the counter stops on the
// boundary. Loop wins over rollover. A stopped counter does not move, but one sitting at or past
// its boundary with its IRQ enabled re-raises pending.
// Returns true when the boundary was met.
inline bool stepCounter(Gf1Counter& c, int32_t wrapMask, bool rollover) {
  bool down = c.control & gf1::VoiceDecreasing;
  if (c.stopped()) {
    if ((c.control & gf1::VoiceIrqEnable) && (down ? c.current <= c.start : c.current >= c.end))
      c.control |= gf1::VoiceIrqPending;
    return false;
  }
  int32_t pos = (down ? c.current - c.increment : c.current + c.increment) & wrapMask;
  // Equality counts as reaching the boundary (GF1.md marks this unsettled; >= is its advice).
  if (down ? pos > c.start : pos < c.end) {
    c.current = pos;
    return false;
  }
  if (c.control & gf1::VoiceIrqEnable) c.control |= gf1::VoiceIrqPending;
  int32_t over = down ? c.start - pos : pos - c.end;
  if (c.control & gf1::VoiceLoop) {
    if (c.control & gf1::VoiceBidirectional) {
      c.control ^= gf1::VoiceDecreasing;
      down = !down;
    }
    pos = down ? c.end - over : c.start + over;
  } else if (!rollover) {
    c.control |= gf1::VoiceStopped;
    pos = down ? c.start : c.end;
  }
  c.current = pos & wrapMask;
  return true;
}

// Linear gain of the 12-bit volume V in units of 2^-24: (256 + mantissa) << exponent, which is
// g(V) = (256 + M) * 2^(E - 24): FFFh is 0.998, 0 is 2^-16 (GF1.md §2.5).
constexpr int64_t volumeGain(int32_t v) {
  v = v < 0 ? 0 : v > 0xFFF ? 0xFFF : v;
  return int64_t{256 + (v & 0xFF)} << (v >> 8);
}
constexpr int VolumeGainShift = 24;

namespace detail {
// Natural logarithm for the constant tables (std::log is not constexpr).
constexpr double lnConst(double x) {
  constexpr double Ln2 = 0.69314718055994530942;
  int k = 0;
  while (x >= 2) x /= 2, ++k;
  while (x < 1) x *= 2, --k;
  double y = (x - 1) / (x + 1), y2 = y * y, term = y, sum = 0;
  for (int i = 1; i < 80; i += 2, term *= y2) sum += term / i;
  return 2 * sum + k * Ln2;
}
constexpr std::array<int32_t, 16> makePanAttenuation() {
  std::array<int32_t, 16> t{};
  t[0] = 4095;  // full left: the right side is muted
  for (int p = 1; p < 16; ++p)
    t[p] = static_cast<int32_t>(128 * lnConst(15.0 / p) / lnConst(2) + 0.5);
  return t;
}
}  // namespace detail

// Right-side attenuation of pan position p, in volume steps (256 = 6.02 dB): round(-128
// log2(p/15)), the InterWave's GUS-compatible constant-power law (GF1.md §2.6). The left side uses
// entry 15 - p.
constexpr std::array<int32_t, 16> PanAttenuation = detail::makePanAttenuation();

// One voice's registers as the chip keeps them.
struct Gf1Voice {
  Gf1Counter wave{0, 0, 0, 0x0200, gf1::VoiceStopped};  // 00h, 02h-05h bounds, 0Ah/0Bh position
  Gf1Counter ramp;                                      // 0Dh control, 07h/08h bounds, 09h volume
  uint16_t frequency = 0x0400;  // 01h as written; the step is frequency >> 1
  uint8_t rampRate = 0;         // 06h: bits 5-0 step, bits 7-6 apply every 8^n frames
  uint8_t pan = 7;              // 0Ch
  uint32_t rampWait = 0;        // frames since the ramp last stepped

  bool sixteenBit() const { return wave.control & gf1::Voice16Bit; }
  bool rollover() const { return ramp.control & gf1::RampRollover; }
  uint32_t rampPeriodFrames() const { return 1u << (3 * (rampRate >> 6)); }
  bool operator==(const Gf1Voice&) const = default;
};

}  // namespace kv
