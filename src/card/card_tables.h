// The card's value tables: module volume to GF1 volume word, channel to pan position, and the
// period to frequency-control computation.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "machine/gf1/gf1_registers.h"

namespace kv {

// Register 09h values for module volumes 0..63 (logarithmic, bits 15..4).
// Quirk: entry 0 is the quietest level the player uses, not silence.
constexpr std::array<uint16_t, 64> VolumeTable = {
    0x4E20, 0x98D0, 0xA1A0, 0xA6A0, 0xABA0, 0xB010, 0xB280, 0xB4A0, 0xB700, 0xB930, 0xBB50,
    0xBD90, 0xBFB0, 0xC0D0, 0xC1E0, 0xC300, 0xC3F0, 0xC500, 0xC610, 0xC6F0, 0xC7E0, 0xC8E0,
    0xC9E0, 0xCAF0, 0xCBC0, 0xCCE0, 0xCDC0, 0xCEB0, 0xCFA0, 0xD040, 0xD0C0, 0xD150, 0xD1A0,
    0xD230, 0xD2C0, 0xD320, 0xD380, 0xD410, 0xD480, 0xD4E0, 0xD550, 0xD5C0, 0xD630, 0xD6A0,
    0xD720, 0xD790, 0xD810, 0xD890, 0xD900, 0xD990, 0xD9D0, 0xDA50, 0xDAD0, 0xDB20, 0xDBB0,
    0xDBF0, 0xDC80, 0xDCD0, 0xDD60, 0xDDB0, 0xDE40, 0xDE90, 0xDF30, 0xDF80};

// Pan positions (0 left .. 15 right) of channels 0..31 on the Amiga's sides: left, right, right,
// left, repeated (as libopenmpt pans MOD channels). A module of C channels takes the first C.
constexpr int PanTableChannels = 32;
constexpr std::array<uint8_t, PanTableChannels> sidePans(uint8_t left, uint8_t right) {
  std::array<uint8_t, PanTableChannels> pans{};
  for (size_t i = 0; i < pans.size(); ++i) pans[i] = (i % 4 == 0 || i % 4 == 3) ? left : right;
  return pans;
}
// The intro's (its 4, 6 and 8 channels are the rows it knows), and the complete profile's, fully
// on each side (the stereo separation is the output's: modplay --stereo).
constexpr std::array<uint8_t, PanTableChannels> PanTable = sidePans(4, 11);
constexpr std::array<uint8_t, PanTableChannels> FullPanTable = sidePans(0, 15);

constexpr int FirstTabledPeriod = 108;
constexpr int LastTabledPeriod = 907;

// The frequency-control value of period p (108..907): 3579364 / p truncated, then scaled by
// 100 / 3030 and rounded half up; the card then steps that many 1/1024 bytes per output sample.
// Quirk: the truncation before the scaling leaves a few periods one below the rounded value
// (270 gives 437, not 438; also 350, 630, 736, 750 and 859).
constexpr uint16_t frequencyForPeriod(uint32_t period) {
  uint32_t q = 3579364u / period;
  uint32_t t = q * 100u;
  uint32_t v = t / 3030u;
  if (t % 3030u >= 1515u) ++v;
  return static_cast<uint16_t>(v);
}

// The complete profile's frequency-control value of a period in quarters at `voices` active
// voices: the sample rate of the Amiga's PAL clock over the period, in the card's steps of 2/1024
// of a byte per frame (bit 0 is ignored), rounded to the nearest step; at most the register's
// largest.
constexpr uint32_t AmigaClockHz = 3546895;
constexpr uint16_t frequencyForQuarterPeriod(uint32_t quarters, uint32_t voices) {
  if (quarters == 0) return 0;
  const uint64_t numerator = uint64_t{AmigaClockHz} * 4 * 512 * voices;
  const uint64_t denominator = uint64_t{gf1::FrameClockHz} * quarters;
  const uint64_t steps = (numerator + denominator / 2) / denominator;
  return static_cast<uint16_t>(std::min<uint64_t>(steps, 0x7FFF) << 1);
}

}  // namespace kv
