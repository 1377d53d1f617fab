// The output's stereo separation and gain, applied to the resampled frames: each side's share of
// its own sample and of the other's, in steps of 1/256. The plain loop (output_mix.cpp) is the
// rule; the AVX2 loop (output_mix_x86.cpp) gives the same samples and count with 16-bit
// multiply-adds, and mixOutput takes it where the processor has it (base/vector_width.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv::modplay {

// Each side's share of its own sample and of the other's, in 1/256 (at most 32,767, so that a
// 16-bit sample times a share, and the sum of two, stay within 32 bits).
struct OutputShares {
  int32_t own = 256, other = 0;
};
// The shares for `stereoPercent` of each side's difference from the middle, then `gainDb`.
OutputShares outputShares(double gainDb, int stereoPercent);

// Stereo frames mixed for the output: each side takes `stereoPercent` of its own difference from
// the middle, then the gain (both in steps of 1/256), rounded to nearest (halves up); saturated to
// 16 bits. Returns the samples that were saturated.
uint64_t mixOutput(int16_t* stereo, size_t frames, double gainDb, int stereoPercent);

// The loops: each side (own x its sample + other x the other side's + 128) >> 8, saturated.
uint64_t mixSharesPlain(int16_t* stereo, size_t frames, OutputShares shares);
// Null where the processor lacks AVX2 (or KV_VECTORS=basic keeps to the plain loop).
using MixShares = uint64_t (*)(int16_t* stereo, size_t frames, OutputShares shares);
MixShares vectorMixShares();

}  // namespace kv::modplay
