/*
 * Turns a gain in dB and a stereo percentage into two 1/256 shares and mixes interleaved stereo
 * frames with them in place, returning how many samples saturated.
 */
#include "modplay/output_mix.h"

#include <algorithm>
#include <cmath>

namespace kv::modplay {

OutputShares outputShares(double gainDb, int stereoPercent) {
  const double gain = std::pow(10.0, gainDb / 20), wide = std::clamp(stereoPercent, 0, 100) / 100.0;
  auto share = [](double x) { return int32_t(std::min(32767L, std::lround(x * 256))); };
  // At 0 dB and 50%, own is 256 × 0.75 = 192 and other 256 × 0.25 = 64; at +4 dB (gain about
  // 1.585) they round to 304 and 101.
  return {share(gain * (1 + wide) / 2), share(gain * (1 - wide) / 2)};
}

uint64_t mixSharesPlain(int16_t* stereo, size_t frames, OutputShares shares) {
  const int32_t own = shares.own, other = shares.other;
  uint64_t clipped = 0;
  for (size_t i = 0; i < 2 * frames; i += 2) {
    const int32_t left = stereo[i], right = stereo[i + 1];
    // The arithmetic shift floors, so +128 rounds halves up: shares 192 and 64 with left 100,
    // right -100 give (19200 - 6400 + 128) >> 8 = 50.
    const int32_t l = (own * left + other * right + 128) >> 8;
    const int32_t r = (own * right + other * left + 128) >> 8;
    clipped +=
        uint32_t(l < -32768) + uint32_t(l > 32767) + uint32_t(r < -32768) + uint32_t(r > 32767);
    stereo[i] = static_cast<int16_t>(std::clamp(l, -32768, 32767));
    stereo[i + 1] = static_cast<int16_t>(std::clamp(r, -32768, 32767));
  }
  return clipped;
}

uint64_t mixOutput(int16_t* stereo, size_t frames, double gainDb, int stereoPercent) {
  static const MixShares vector = vectorMixShares();
  const OutputShares shares = outputShares(gainDb, stereoPercent);
  return vector ? vector(stereo, frames, shares) : mixSharesPlain(stereo, frames, shares);
}

}  // namespace kv::modplay
