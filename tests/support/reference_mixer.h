// The chip's mixing written the plain way, one frame of one voice at a time, exactly as the card
// is described: the optimised mixer in gf1_mixer.cpp must give the same output and leave the same
// state, frame for frame.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "machine/gf1/gf1.h"

namespace kv::test {

inline int64_t referenceGainLeft(const Gf1Voice& v) {
  return volumeGain(v.ramp.current - PanAttenuation[15 - v.pan]);
}
inline int64_t referenceGainRight(const Gf1Voice& v) {
  return volumeGain(v.ramp.current - PanAttenuation[v.pan]);
}

inline int32_t referenceSample(const uint8_t* mem, const Gf1Voice& v) {
  uint32_t addr = static_cast<uint32_t>(v.wave.current) >> 9;
  uint32_t next = (addr + 1) & (gf1::MemoryBytes - 1);
  int32_t frac = v.wave.current & 0x1FF;
  int32_t s0, s1;
  if (v.sixteenBit()) {
    auto word = [mem](uint32_t a) {
      uint32_t byte = (a & 0xC0000) | (a & 0x1FFFF) << 1;
      return static_cast<int32_t>(static_cast<int16_t>(mem[byte] | mem[byte + 1] << 8));
    };
    s0 = word(addr);
    s1 = word(next);
  } else {
    s0 = static_cast<int8_t>(mem[addr]) * 256;
    s1 = static_cast<int8_t>(mem[next]) * 256;
  }
  return s0 * 512 + (s1 - s0) * frac;
}

// Renders `frames` frames of the chip registers in `s` over the sample memory `mem` as the card
// does; `out` may be null (state only).
inline void referenceRender(Gf1State& s, const uint8_t* mem, int16_t* out, size_t frames) {
  bool running = s.reset & gf1::ResetRun;
  bool audible =
      (s.reset & (gf1::ResetRun | gf1::ResetDacEnable)) == (gf1::ResetRun | gf1::ResetDacEnable) &&
      !(s.mixControl & gf1::MixLineOutOff);
  for (size_t f = 0; f < frames; ++f) {
    int64_t left = 0, right = 0;
    for (uint32_t i = 0; running && i < s.activeVoices; ++i) {
      Gf1Voice& v = s.voices[i];
      int64_t sample = referenceSample(mem, v);
      left += sample * referenceGainLeft(v);
      right += sample * referenceGainRight(v);
      stepCounter(v.wave, WaveWrapMask, v.rollover());
      if (v.ramp.stopped()) {
        stepCounter(v.ramp, NoWrap, false);  // only re-raises a pending IRQ
      } else if (++v.rampWait >= v.rampPeriodFrames()) {
        v.rampWait = 0;
        stepCounter(v.ramp, NoWrap, false);
        v.ramp.current = std::clamp(v.ramp.current, 0, 0xFFF);
      }
    }
    constexpr int Shift = VolumeGainShift + 9;
    auto saturate = [](int64_t sum) {
      int64_t v = (sum + (int64_t{1} << (Shift - 1))) >> Shift;
      return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
    };
    if (out) {
      out[2 * f] = audible ? saturate(left) : 0;
      out[2 * f + 1] = audible ? saturate(right) : 0;
    }
  }
}

}  // namespace kv::test
