// The resampler's filter for one pair of rates: a Kaiser-windowed sinc of 64 taps whose
// transition band is centred on the lower rate's Nyquist frequency, so that the images of every
// tone in its pass band (90.7% of that frequency: 20 kHz at 44.1 kHz, 14 kHz at 30,870 Hz) fall
// in its stop band. The ratio L/M (output frames to input frames, in lowest terms) comes back to
// its start every L output frames, so the filter holds its L phases in the order they come. Its
// taps are fixed point, so that every sum is an exact integer sum (the same bytes on every
// machine, with vectors of any width). Made with plain multiplies and adds, never fused
// (-ffp-contract=off in CMakeLists.txt), so every machine makes the same taps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clock/resampler.h"

namespace kv::resampling {

// Taps of the filter, in input frames; output frames made together by the wide kernel.
constexpr size_t Taps = 64;
constexpr size_t GroupFrames = 16;
// Taps in fixed point: plain taps in units of 2^-PlainBits, the middle rows' in units of
// 2^-(HighBits + LowBits), kept as high x 2^LowBits + low. A frame's three sums are brought to
// units of 2^-HighBits, and their sum to a sample.
constexpr int PlainBits = 17, HighBits = 14, LowBits = 8;
constexpr int PlainShift = PlainBits - HighBits;
// The wide kernel makes sixteen phases whose first taps are within GroupSpan input frames of
// each other, and reads up to GroupReach frames from a group's first frame: its rows, two frames
// each. SpareFrames: what a group's loads may read past the last frame its frames need.
constexpr uint32_t GroupSpan = 2 * GroupFrames - 2;
constexpr size_t GroupReach = GroupSpan + Taps;
constexpr size_t SpareFrames = GroupReach - Taps;

// The output frames go in groups of sixteen phases, and each frame's taps are read in rows: row r
// holds input frames 2r and 2r + 1 from the group's first frame, so a frame whose first tap is
// `at` frames in has its taps 2r - at and 2r + 1 - at there. The middle rows (those where some
// phase has a tap of a quarter or more, and as many more as keep the others' sum in 32 bits)
// keep their taps in 22 bits, as a high part in units of 2^-14 and a low part in units of 2^-22;
// the plain rows outside them keep theirs in 16 bits, in units of 2^-17.
// One phase's taps: taps[i] is the plain tap or the high part, low[i] the low part (or 0).
struct alignas(64) PhaseTaps {
  int16_t taps[Taps];
  int16_t low[Taps];
};
// The wide kernel's table: a row's taps for each of a group's sixteen phases side by side (taps
// 2r - at and 2r + 1 - at of phase j at words 2j and 2j + 1, 0 where it has none).
struct alignas(64) Row {
  int16_t taps[2 * GroupFrames];
};

struct Filter {
  RateHz inRateHz;
  uint32_t outRateHz = 0;
  uint32_t phases = 0;           // L: output frames in one cycle of the ratio
  uint32_t inFrames = 0;         // M: input frames in one cycle
  std::vector<PhaseTaps> taps;   // the L phases, in the order they come
  std::vector<uint8_t> advance;  // input frames to move on after each phase
  std::vector<uint16_t> at;      // each phase's first tap, in frames from its group's first
  uint32_t rows = 0;             // the rows any phase reaches
  uint32_t middleFirst = 0, middleEnd = 0;  // the middle rows
  // The wide kernel's table rows a group: each row once, the middle ones twice (high, low).
  uint32_t tableRows() const { return rows + (middleEnd - middleFirst); }
  // The wide kernel's table, a group after another: its plain rows in order, then its middle
  // rows' high and low parts, row by row; or empty.
  std::vector<Row> table;
  std::vector<uint32_t> groupAdvance;  // input frames from a whole group's first frame to the next
  uint32_t groups() const { return static_cast<uint32_t>(groupAdvance.size()); }
};

// Makes the filter from `inRateHz` to `outRateHz`, with the wide kernel's table when `table`
// (and the phases allow one). False when none can be made; `why` then says why.
// Whether a filter can be made from `inRateHz` to `outRateHz`: the ratio in lowest terms needs at
// most 16,384 phases (most common rates from the card's; not every whole number of Hz).
bool filterFits(RateHz inRateHz, uint32_t outRateHz);
bool makeFilter(Filter& filter, RateHz inRateHz, uint32_t outRateHz, bool table, std::string& why);

}  // namespace kv::resampling
