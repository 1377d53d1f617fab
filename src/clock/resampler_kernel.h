// The resampler's kernels: what makes output frames from input frames through a filter. The
// plain kernel is here, the algorithm: each output frame the sum of its 64 taps times the input
// frames they reach. The vector kernels (resampler_kernel_x86.cpp) give the same integer sums,
// so the same samples; kernelsFor() is the one place a kernel is chosen.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/vector_width.h"
#include "clock/resampler_filter.h"

namespace kv::resampling {

// One stream's place in its input and output, which a kernel reads and moves on.
struct Run {
  const Filter& filter;
  const int16_t* left;
  const int16_t* right;  // unread for one channel
  size_t frames;         // input frames in left and right
  size_t next;           // the next output frame's first tap
  uint32_t phase;        // the next output frame's phase
  uint32_t done;         // output frames of the group at `phase` made already (the wide kernel's)
  int16_t* out;          // interleaved when there are two channels
  size_t room;           // output frames `out` has room for
};

// Makes output frames into run.out (at most run.room) while the input holds all their taps;
// returns the frames made and moves run.next and run.phase on.
using Kernel = size_t (*)(Run& run);
struct Kernels {
  Kernel mono, stereo;
  bool table;  // reads the filter's wide table
};

// A frame's three sums to one sample: each in units of 2^-HighBits (halves up), then the whole
// rounded (halves up) and saturated. Within 32 bits: a phase's plain taps, and its high parts,
// add up to at most 65,535 in magnitude (resampler_filter.cpp), and its low parts to far less.
[[gnu::always_inline]] inline int16_t toSample(int32_t plain, int32_t high, int32_t low) {
  int32_t sum = ((plain + (1 << (PlainShift - 1))) >> PlainShift) + high +
                ((low + (1 << (LowBits - 1))) >> LowBits);
  return static_cast<int16_t>(std::clamp((sum + (1 << (HighBits - 1))) >> HighBits, -32768, 32767));
}

// One output frame: the plain taps either side of the middle rows, and the middle rows' high and
// low parts, summed as the wide kernel sums them.
template <size_t Channels>
[[gnu::always_inline]] inline void oneFrame(Run& run, size_t made) {
  const Filter& f = run.filter;
  const PhaseTaps& c = f.taps[run.phase];
  const int at = f.at[run.phase];
  const int middle = std::clamp(2 * int(f.middleFirst) - at, 0, int(Taps));
  const int after = std::clamp(2 * int(f.middleEnd) - at, 0, int(Taps));
  const int16_t* x[2] = {run.left + run.next, run.right + run.next};
  for (size_t ch = 0; ch < Channels; ++ch) {
    int32_t plain = 0, high = 0, low = 0;
    for (int i = 0; i < middle; ++i) plain += x[ch][i] * c.taps[i];
    for (int i = middle; i < after; ++i) {
      high += x[ch][i] * c.taps[i];
      low += x[ch][i] * c.low[i];
    }
    for (int i = after; i < int(Taps); ++i) plain += x[ch][i] * c.taps[i];
    run.out[Channels * made + ch] = toSample(plain, high, low);
  }
  run.next += f.advance[run.phase];
  run.phase = run.phase + 1 == f.phases ? 0 : run.phase + 1;
}

// The plain kernel: one frame after another.
template <size_t Channels>
[[gnu::always_inline]] inline size_t plainFrames(Run& run) {
  size_t made = 0;
  while (made < run.room && run.next + Taps <= run.frames) oneFrame<Channels>(run, made++);
  return made;
}

// The kernels for the widest vectors `vectors` offers: AVX-512 with its 16-bit dot products,
// else AVX2, else the plain ones.
const Kernels& kernelsFor(const VectorFeatures& vectors);

extern const Kernels PlainKernels;
// The vector kernels, where the machine has them (resampler_kernel_x86.cpp).
extern const Kernels Avx2Kernels;
extern const Kernels Avx512Kernels;

}  // namespace kv::resampling
