// The card mixer's three inner loops (mix a run of 8-bit frames into the sums, start the sums,
// turn the sums into output samples) as sets of kernels: the plain loops (gf1_mixer.cpp), the
// reference every machine can run, and vector sets for AVX2 and AVX-512 (gf1_mixer_x86.cpp)
// that give the same sums and samples. The mixer takes the set mixKernels() chooses, once.
// Thread rules: the sets are constant; mixKernels() chooses at its first call (thread-safe) and
// the kernels touch only the buffers they are given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/gf1/gf1_voice.h"

namespace kv {

// Sums are 16-bit scale times 512 (9 fraction bits) times gains in 2^-24 units: an output sample
// is (sum + MixRound) >> MixShift, saturated to 16 bits. The kernels do it in doubles: the sum
// offset by 32768 output steps (so that truncation is the floor wherever the result is not
// clamped to 0 anyway), then scaled; exact for every sum not far beyond the rails, and those
// still land beyond them.
constexpr int MixShift = VolumeGainShift + 9;
constexpr int64_t MixRound = int64_t{1} << (MixShift - 1);
constexpr double MixScale = 1.0 / double(int64_t{1} << MixShift);
constexpr double SumOffset = double(MixRound) - INT16_MIN * double(int64_t{1} << MixShift);

struct MixKernels {
  // `frames` 8-bit frames from `bytes` (memory, read without the wrap), the position moving by
  // `step` a frame: each frame's interpolation of its two bytes (the 16-bit value / 256) times
  // `l` and `r`, added to `left` and `right`. Reads `mixBytesReads` bytes from each frame's
  // address on, so no address of the run may lie above MemoryBytes - mixBytesReads.
  void (*mixBytes)(const int8_t* bytes, int32_t position, int32_t step, double l, double r,
                   double* left, double* right, size_t frames);
  uint32_t mixBytesReads;
  // Every sum of `frames` frames set to `l` and `r`.
  void (*startSums)(double* left, double* right, size_t frames, double l, double r);
  // The output samples of `frames` frames' sums, interleaved left and right.
  void (*sumsToSamples)(const double* left, const double* right, int16_t* stereo, size_t frames);
};

// The plain loops (gf1_mixer.cpp).
void mixBytesPlain(const int8_t* bytes, int32_t position, int32_t step, double l, double r,
                   double* left, double* right, size_t frames);
void startSumsPlain(double* left, double* right, size_t frames, double l, double r);
void sumsToSamplesPlain(const double* left, const double* right, int16_t* stereo, size_t frames);

constexpr MixKernels PlainMixKernels{.mixBytes = mixBytesPlain,
                                     .mixBytesReads = 2,
                                     .startSums = startSumsPlain,
                                     .sumsToSamples = sumsToSamplesPlain};

enum class MixKernelSet { Avx2, Avx512 };

// A vector set, or null where the processor lacks its instructions (or KV_VECTORS keeps to
// narrower ones; base/vector_width.h).
const MixKernels* vectorMixKernels(MixKernelSet set);

// The widest set available, chosen at the first call: the one the mixer uses.
const MixKernels& mixKernels();

}  // namespace kv
