// The vector kernels, for x86 with GCC or Clang: AVX2, which is the plain kernel compiled for
// AVX2, and AVX-512 with its 16-bit dot products (VNNI), which makes sixteen output frames at
// once. Elsewhere the plain kernel stands in for both (and kernelsFor() never picks them).
#include "clock/resampler_kernel.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace kv::resampling {

namespace {

// Sixteen output frames at a time while the phase starts a whole group: each row's two input frames
// are read once, as one 32-bit number in every lane, and multiplied by the sixteen phases' taps
// there (vpdpwssd: two products and their sum a lane). The same integer sums as oneFrame's, so
// the same samples.
#define KV_WIDE gnu::target("avx512f,avx512bw,avx512vnni")
// Plain vector arithmetic here (which GCC 12 compiles without its intrinsics' spurious
// warnings); sums wrap as the instructions do, and the limits on the taps keep them from needing
// to.
using Ints = int32_t __attribute__((vector_size(64)));
using Words = uint32_t __attribute__((vector_size(64)));

[[KV_WIDE, gnu::always_inline]] inline Ints addRow(Ints sums, const int16_t* frames,
                                                   const Row& row) {
  int32_t pair;
  std::memcpy(&pair, frames, sizeof pair);
  // The taps as the first operand, the frames broadcast as the second: the compiler then loads a
  // row once for both channels (the other way round it read the row again for each, a fifth
  // slower).
  return Ints(
      _mm512_dpwssd_epi32(__m512i(sums), _mm512_load_si512(row.taps), _mm512_set1_epi32(pair)));
}

// The plain rows [first, end) into four sets of sums, a row each in turn (so that each add waits
// on fewer before it), from table row `row` on; returns the table row after them.
template <size_t Channels>
[[KV_WIDE, gnu::always_inline]] inline const Row* addPlainRows(uint32_t first, uint32_t end,
                                                               const Row* row,
                                                               const int16_t* const (&x)[2],
                                                               Ints (&sums)[2][4]) {
  uint32_t r = first;
  for (; r + 4 <= end; r += 4, row += 4)
#pragma GCC unroll 4
    for (uint32_t e = 0; e < 4; ++e)
      for (size_t ch = 0; ch < Channels; ++ch)
        sums[ch][e] = addRow(sums[ch][e], x[ch] + 2 * (r + e), row[e]);
#pragma GCC unroll 3
  for (uint32_t e = 0; e < 3; ++e)
    if (r + e < end)
      for (size_t ch = 0; ch < Channels; ++ch)
        sums[ch][e] = addRow(sums[ch][e], x[ch] + 2 * (r + e), row[e]);
  return row + (end - r);
}

// One group: sixteen output frames whose first taps are the input frames from `left` and `right`
// on (as far as each phase's `at` says), the frames of `lanes` (a bit each) stored at `out`.
template <size_t Channels>
[[KV_WIDE, gnu::always_inline]] inline void oneGroup(const Filter& f, const Row* row,
                                                     const int16_t* left, const int16_t* right,
                                                     int16_t* out, uint32_t lanes) {
  const int16_t* const x[2] = {left, right};
  Ints plain[2][4] = {}, high[2][2] = {}, low[2][2] = {};
  row = addPlainRows<Channels>(0, f.middleFirst, row, x, plain);
  row = addPlainRows<Channels>(f.middleEnd, f.rows, row, x, plain);
  // The middle rows: each pair of input frames read once for the high and the low parts, in two
  // sets of sums by turns.
  uint32_t r = f.middleFirst;
  for (; r + 2 <= f.middleEnd; r += 2, row += 4)
#pragma GCC unroll 2
    for (uint32_t e = 0; e < 2; ++e)
      for (size_t ch = 0; ch < Channels; ++ch) {
        high[ch][e] = addRow(high[ch][e], x[ch] + 2 * (r + e), row[2 * e]);
        low[ch][e] = addRow(low[ch][e], x[ch] + 2 * (r + e), row[2 * e + 1]);
      }
  if (r < f.middleEnd)
    for (size_t ch = 0; ch < Channels; ++ch) {
      high[ch][0] = addRow(high[ch][0], x[ch] + 2 * r, row[0]);
      low[ch][0] = addRow(low[ch][0], x[ch] + 2 * r, row[1]);
    }
  // To samples as toSample does, still 32 bits wide.
  Ints samples[2];
  for (size_t ch = 0; ch < Channels; ++ch) {
    Ints p =
        Ints(Words(plain[ch][0]) + Words(plain[ch][1]) + Words(plain[ch][2]) + Words(plain[ch][3]));
    Ints h = Ints(Words(high[ch][0]) + Words(high[ch][1]));
    Ints l = Ints(Words(low[ch][0]) + Words(low[ch][1]));
    Ints sum =
        ((p + (1 << (PlainShift - 1))) >> PlainShift) + h + ((l + (1 << (LowBits - 1))) >> LowBits);
    samples[ch] = (sum + (1 << (HighBits - 1))) >> HighBits;
  }
  if constexpr (Channels == 1) {
    // Narrowed to 16 bits with saturation.
    _mm512_mask_cvtsepi32_storeu_epi16(out, __mmask16(lanes), __m512i(samples[0]));
  } else {
    // Left and right side by side, then packed to 16 bits with saturation: the pack works in
    // 128-bit lanes, which the shuffles have already put in frame order.
    Ints first = __builtin_shufflevector(samples[0], samples[1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24,
                                         9, 25, 12, 28, 13, 29);
    Ints second = __builtin_shufflevector(samples[0], samples[1], 2, 18, 3, 19, 6, 22, 7, 23, 10,
                                          26, 11, 27, 14, 30, 15, 31);
    uint32_t words = 0;  // two a frame
    for (uint32_t j = 0; j < GroupFrames; ++j) words |= ((lanes >> j) & 1u) * (3u << (2 * j));
    _mm512_mask_storeu_epi16(out, __mmask32(words),
                             _mm512_packs_epi32(__m512i(first), __m512i(second)));
  }
}

// Group by group while the phase starts a whole group. A group whose input is only partly there
// (at the end of the input) makes the frames whose taps are all in and stays the next one to
// make, `done` counting those frames out; the next call makes the rest of it. The input frames
// its loads read past the input are the buffer's spare room (SpareFrames), and reach only frames
// not made, or taps of 0.
template <size_t Channels>
[[KV_WIDE]] size_t wideGroups(Run& run, size_t made) {
  const Filter& f = run.filter;
  while (run.phase % GroupFrames == 0 && run.phase / GroupFrames < f.groups() &&
         run.next + Taps <= run.frames) {
    const uint32_t group = run.phase / GroupFrames;
    const uint16_t* at = f.at.data() + run.phase;
    uint32_t complete = GroupFrames;
    if (run.next + GroupReach > run.frames) {
      complete = 0;
      while (complete < GroupFrames && run.next + at[complete] + Taps <= run.frames) ++complete;
    }
    const uint32_t count =
        std::min<uint32_t>(complete - run.done, static_cast<uint32_t>(run.room - made));
    if (count == 0) break;
    const uint32_t lanes = ((1u << count) - 1) << run.done;
    // Lane 0's place: before the output when the last call made the group's first frames (those
    // lanes are masked off and store nothing), so reckoned as an address, as a pointer may not
    // point before its array.
    auto* const laneZero =
        reinterpret_cast<int16_t*>(reinterpret_cast<uintptr_t>(run.out + Channels * made) -
                                   sizeof(int16_t) * Channels * run.done);
    oneGroup<Channels>(f, f.table.data() + size_t{group} * f.tableRows(), run.left + run.next,
                       run.right + run.next, laneZero, lanes);
    made += count;
    run.done += count;
    if (run.done < GroupFrames) break;
    run.done = 0;
    run.next += f.groupAdvance[group];
    run.phase = run.phase + GroupFrames == f.phases ? 0 : run.phase + uint32_t(GroupFrames);
  }
  return made;
}

template <size_t Channels>
[[gnu::target("avx2")]] size_t avx2Kernel(Run& run) {
  return plainFrames<Channels>(run);
}

// Whole groups while the phase starts one, single frames between them.
template <size_t Channels>
[[KV_WIDE]] size_t avx512Kernel(Run& run) {
  size_t made = 0;
  for (;;) {
    made = wideGroups<Channels>(run, made);
    // At a group's start the wide kernel has made all it can.
    if (run.phase % GroupFrames == 0 && run.phase / GroupFrames < run.filter.groups()) return made;
    if (made == run.room || run.next + Taps > run.frames) return made;
    oneFrame<Channels>(run, made++);
  }
}
#undef KV_WIDE

}  // namespace

const Kernels Avx2Kernels = {avx2Kernel<1>, avx2Kernel<2>, false};
const Kernels Avx512Kernels = {avx512Kernel<1>, avx512Kernel<2>, true};

}  // namespace kv::resampling

#else

namespace kv::resampling {

const Kernels Avx2Kernels = {plainFrames<1>, plainFrames<2>, false};
const Kernels Avx512Kernels = {plainFrames<1>, plainFrames<2>, false};

}  // namespace kv::resampling

#endif
