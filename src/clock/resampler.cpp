// Measured with the sine sweep (resampler_sweep), tones at -1 dBFS: 20 voices to 48 kHz, the
// pass band to 14 kHz flat within 0.0001 dB and every other component at or under -104.7 dBFS;
// 14 voices (44.1 kHz), flat to 20 kHz and under -101.3 dBFS. A tone above the pass band (the
// card's top 9%) leaves an image in the transition band, mirrored about the card's Nyquist
// frequency: -55 dBFS for 14.25 kHz at 30,870 Hz, -10 dBFS at 15.25 kHz.
#include "clock/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <numeric>

#include "machine/gf1/gf1_registers.h"
#include "base/vector_width.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kv {

namespace {

constexpr size_t Taps = Resampler::Taps;
constexpr size_t GroupFrames = Resampler::GroupFrames;
// The Kaiser window's shape: side lobes of the 64-tap filter near -100 dB.
constexpr double Beta = 9.2;
// More phases than any card rate to a common host rate needs (2,560 for 32 voices to 48 kHz).
constexpr uint64_t MaxPhases = 8192;
constexpr size_t OutputRoomFrames = 4096;
// Taps in fixed point (see Resampler::PhaseTaps): plain taps in units of 2^-PlainBits, the
// middle rows' in units of 2^-(HighBits + LowBits), kept as high x 2^LowBits + low. The three
// sums are brought to units of 2^-HighBits, and their sum to a sample.
constexpr int PlainBits = 17, HighBits = 14, LowBits = 8;
constexpr int PlainShift = PlainBits - HighBits;
// A plain tap at most this in magnitude.
constexpr int64_t LargestPlain = 32000;
// Filters with fewer phases keep all their taps in 22 bits.
constexpr uint32_t ManyPhases = 64;
// The plain taps, and the high parts, of a phase add up to at most this in magnitude: times
// 32,768, still within 31 bits.
constexpr int64_t SumTapsLimit = 65535;
// The wide path makes sixteen phases whose first taps are within this many card frames of each
// other, and reads up to GroupReach frames from a group's first frame: its rows, two frames each.
constexpr uint32_t GroupSpan = 2 * GroupFrames - 2;
constexpr size_t GroupReach = GroupSpan + Taps;
// What a group's loads may read past the last card frame its frames need.
constexpr size_t SpareFrames = GroupReach - Taps;

// A host frame's three sums to one sample: each in units of 2^-HighBits (halves up), then the
// whole rounded (halves up) and saturated. Within 32 bits: each sum's taps add up to at most
// SumTapsLimit, and the low parts to far less.
[[gnu::always_inline]] inline int16_t toSample(int32_t plain, int32_t high, int32_t low) {
  int32_t sum = ((plain + (1 << (PlainShift - 1))) >> PlainShift) + high +
                ((low + (1 << (LowBits - 1))) >> LowBits);
  return static_cast<int16_t>(std::clamp((sum + (1 << (HighBits - 1))) >> HighBits, -32768, 32767));
}

struct Run {
  const int16_t* left;
  const int16_t* right;
  size_t frames;  // card frames in left and right
  size_t next;    // the next host frame's first tap
  uint32_t phase;
  uint32_t done;  // host frames of the group at `phase` made already (the wide path's)
  const Resampler::PhaseTaps* taps;
  const uint8_t* advance;
  const uint16_t* at;
  uint32_t rows, middleFirst, middleEnd;
  const Resampler::Row* table;  // the wide path's, tableRows a group
  uint32_t tableRows;
  const uint32_t* groupAdvance;
  uint32_t groupCount;  // the phases in whole groups, over 16, that the wide path makes
  uint32_t phases;
  int16_t* out;  // interleaved when there are two channels
  size_t room;
};

// One host frame, on any machine: the plain taps either side of the middle rows, and the middle
// rows' high and low parts, summed as the wide path sums them.
template <size_t Channels>
[[gnu::always_inline]] inline void oneFrame(Run& run, size_t made) {
  const Resampler::PhaseTaps& c = run.taps[run.phase];
  const int at = run.at[run.phase];
  const int middle = std::clamp(2 * int(run.middleFirst) - at, 0, int(Taps));
  const int after = std::clamp(2 * int(run.middleEnd) - at, 0, int(Taps));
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
  run.next += run.advance[run.phase];
  run.phase = run.phase + 1 == run.phases ? 0 : run.phase + 1;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen host frames at a time while the phase starts a whole group: each row's two card frames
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
                                                   const Resampler::Row& row) {
  int32_t pair;
  std::memcpy(&pair, frames, sizeof pair);
  return Ints(
      _mm512_dpwssd_epi32(__m512i(sums), _mm512_set1_epi32(pair), _mm512_load_si512(row.taps)));
}

// The plain rows [first, end) into four sets of sums, a row each in turn (so that each add waits
// on fewer before it), from table row `row` on; returns the table row after them.
template <size_t Channels>
[[KV_WIDE, gnu::always_inline]] inline const Resampler::Row* addPlainRows(
    uint32_t first, uint32_t end, const Resampler::Row* row, const int16_t* const (&x)[2],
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

// One group: sixteen host frames whose first taps are the card frames from `left` and `right`
// on (as far as each phase's `at` says), the frames of `lanes` (a bit each) stored at `out`.
template <size_t Channels>
[[KV_WIDE, gnu::always_inline]] inline void oneGroup(const Run& run, const Resampler::Row* row,
                                                     const int16_t* left, const int16_t* right,
                                                     int16_t* out, uint32_t lanes) {
  const int16_t* const x[2] = {left, right};
  Ints plain[2][4] = {}, high[2][2] = {}, low[2][2] = {};
  row = addPlainRows<Channels>(0, run.middleFirst, row, x, plain);
  row = addPlainRows<Channels>(run.middleEnd, run.rows, row, x, plain);
  // The middle rows: each pair of card frames read once for the high and the low parts, in two
  // sets of sums by turns.
  uint32_t r = run.middleFirst;
  for (; r + 2 <= run.middleEnd; r += 2, row += 4)
#pragma GCC unroll 2
    for (uint32_t e = 0; e < 2; ++e)
      for (size_t ch = 0; ch < Channels; ++ch) {
        high[ch][e] = addRow(high[ch][e], x[ch] + 2 * (r + e), row[2 * e]);
        low[ch][e] = addRow(low[ch][e], x[ch] + 2 * (r + e), row[2 * e + 1]);
      }
  if (r < run.middleEnd)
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
// make, `done` counting those frames out; the next call makes the rest of it. The card frames
// its loads read past the input are the buffer's spare room (see feed()), and reach only frames
// not made, or taps of 0.
template <size_t Channels>
[[KV_WIDE]] size_t wideGroups(Run& run, size_t made) {
  while (run.phase % GroupFrames == 0 && run.phase / GroupFrames < run.groupCount &&
         run.next + Taps <= run.frames) {
    const uint32_t group = run.phase / GroupFrames;
    const uint16_t* at = run.at + run.phase;
    uint32_t complete = GroupFrames;
    if (run.next + GroupReach > run.frames) {
      complete = 0;
      while (complete < GroupFrames && run.next + at[complete] + Taps <= run.frames) ++complete;
    }
    const uint32_t count =
        std::min<uint32_t>(complete - run.done, static_cast<uint32_t>(run.room - made));
    if (count == 0) break;
    const uint32_t lanes = ((1u << count) - 1) << run.done;
    oneGroup<Channels>(run, run.table + size_t{group} * run.tableRows, run.left + run.next,
                       run.right + run.next, run.out + Channels * (made - run.done), lanes);
    made += count;
    run.done += count;
    if (run.done < GroupFrames) break;
    run.done = 0;
    run.next += run.groupAdvance[group];
    run.phase = run.phase + GroupFrames == run.phases ? 0 : run.phase + uint32_t(GroupFrames);
  }
  return made;
}
#endif

// Makes host frames into run.out (at most run.room) while the input holds all their taps;
// returns the frames made and moves run.next and run.phase on.
template <bool Wide, size_t Channels>
[[gnu::always_inline]] inline size_t filterRun(Run& run) {
  size_t made = 0;
  for (;;) {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Wide) {
      made = wideGroups<Channels>(run, made);
      // At a group's start the wide path has made all it can.
      if (run.phase % GroupFrames == 0 && run.phase / GroupFrames < run.groupCount) return made;
    }
#endif
    if (made == run.room || run.next + Taps > run.frames) return made;
    oneFrame<Channels>(run, made++);
  }
}

using FilterRun = size_t (*)(Run&);
struct FilterRuns {
  FilterRun mono, stereo;
};

template <size_t Channels>
size_t filterRunBasic(Run& run) {
  return filterRun<false, Channels>(run);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <size_t Channels>
[[gnu::target("avx2")]] size_t filterRunAvx2(Run& run) {
  return filterRun<false, Channels>(run);
}
template <size_t Channels>
[[KV_WIDE]] size_t filterRunWide(Run& run) {
  return filterRun<true, Channels>(run);
}
#endif
#undef KV_WIDE

// The widest vectors this machine has (the same output from each).
FilterRuns pickFilterRuns() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (hasAvx512WordDots()) return {filterRunWide<1>, filterRunWide<2>};
  if (widestVectors() != VectorWidth::Basic) return {filterRunAvx2<1>, filterRunAvx2<2>};
#endif
  return {filterRunBasic<1>, filterRunBasic<2>};
}
const FilterRuns runFilter = pickFilterRuns();

// The Kaiser window at the taps of one phase, u from -1 to 1 across them: I0 of beta x
// sqrt(1 - u^2), over I0 of beta. I0(2 sqrt(y)) is the series of y^k / (k!)^2, summed in
// Horner's form to the 24th power (for y up to (beta / 2)^2, the terms past it are under 1e-18
// of the sum), for all taps together so that the loop runs in vector steps.
void kaiserWindow(const double (&u)[Taps], double (&window)[Taps]) {
  constexpr int Terms = 24;
  double inverseSquares[Terms + 1];  // 1 / k^2
  for (int k = 1; k <= Terms; ++k) inverseSquares[k] = 1.0 / (double(k) * k);
  const double quarterBetaSquared = Beta * Beta / 4;
  double norm = 1, y[Taps];
  for (int k = Terms; k >= 1; --k) norm = 1 + norm * quarterBetaSquared * inverseSquares[k];
  for (size_t i = 0; i < Taps; ++i) {
    y[i] = std::max(0.0, 1 - u[i] * u[i]) * quarterBetaSquared;
    window[i] = 1;
  }
  for (int k = Terms; k >= 1; --k)
    for (size_t i = 0; i < Taps; ++i) window[i] = 1 + window[i] * y[i] * inverseSquares[k];
  for (size_t i = 0; i < Taps; ++i) window[i] /= norm;
}

}  // namespace

bool Resampler::makeFilter(Filter& filter, uint32_t voices, uint32_t hostRateHz,
                           std::string& why) {
  // Host frames per card frame, L / M in lowest terms: the card's rate is 617,400 / voices.
  uint64_t host = uint64_t{hostRateHz} * voices, card = gf1::FrameClockHz;
  uint64_t common = std::gcd(host, card);
  uint64_t phases = host / common, cardFrames = card / common;
  if (hostRateHz == 0 || phases > MaxPhases || cardFrames > 255 * phases) {
    why = "resampler: no filter for " + std::to_string(gf1::FrameClockHz / voices) + " Hz to " +
          std::to_string(hostRateHz) + " Hz";
    return false;
  }
  filter.voices = voices;
  filter.phases = static_cast<uint32_t>(phases);
  filter.cardFrames = static_cast<uint32_t>(cardFrames);
  filter.advance.assign(phases, 0);
  // The cut-off at the lower rate's Nyquist frequency, in card frames' terms.
  const double scale = std::min(1.0, double(phases) / double(cardFrames));
  // Host frame j of a cycle falls j x M / L card frames in: at frame q, fraction r / L on. The
  // taps for fraction f are those for 1 - f in reverse, so only fractions up to a half are
  // worked out; the others are copied from them once all are placed.
  std::vector<uint32_t> phaseOfFraction(phases);
  for (uint64_t j = 0; j < phases; ++j) {
    uint64_t q = j * cardFrames / phases, r = j * cardFrames % phases;
    filter.advance[j] = static_cast<uint8_t>((j + 1) * cardFrames / phases - q);
    phaseOfFraction[r] = static_cast<uint32_t>(j);
  }
  std::vector<double> taps(phases * Taps);  // each phase's, adding up to one
  for (uint64_t r = 0; 2 * r <= phases; ++r) {
    // Tap i reads card frame q - (Taps / 2 - 1) + i, x card frames from the host frame.
    const double fraction = double(r) / double(phases);
    double x[Taps], u[Taps], window[Taps], h[Taps];
    for (size_t i = 0; i < Taps; ++i) {
      x[i] = double(i) - double(Taps / 2 - 1) - fraction;
      u[i] = x[i] / (Taps / 2);
    }
    kaiserWindow(u, window);
    // At the full card rate, one sine a phase: sin(pi (n - f)) = -(-1)^n sin(pi f).
    const double sineOfFraction = std::sin(M_PI * fraction);
    double sum = 0;
    for (size_t i = 0; i < Taps; ++i) {
      double arg = M_PI * scale * x[i];
      double sine = scale < 1 ? std::sin(arg) : (i % 2 ? 1 : -1) * sineOfFraction;
      h[i] = (arg == 0 ? 1 : sine / arg) * window[i];
      sum += h[i];
    }
    double* out = &taps[phaseOfFraction[r] * Taps];
    for (size_t i = 0; i < Taps; ++i) out[i] = h[i] / sum;
    if (r == 0 || 2 * r == phases) continue;
    double* mirror = &taps[phaseOfFraction[phases - r] * Taps];
    for (size_t i = 0; i < Taps; ++i) mirror[Taps - 1 - i] = out[i];
  }
  if (!placeTaps(filter, taps, why)) return false;
  if (hasAvx512WordDots()) makeTable(filter);
  return true;
}

bool Resampler::placeTaps(Filter& filter, const std::vector<double>& taps, std::string& why) {
  const uint32_t phases = filter.phases;
  // Each phase's first tap from its group's first frame, and the rows they all reach.
  filter.at.assign(phases, 0);
  uint32_t rows = 0;
  for (uint32_t j = 0; j < phases; ++j) {
    if (j % GroupFrames != 0) filter.at[j] = uint16_t(filter.at[j - 1] + filter.advance[j - 1]);
    rows = std::max<uint32_t>(rows, (filter.at[j] + Taps + 1) / 2);
  }
  auto rowOf = [&](uint32_t j, size_t i) { return uint32_t((filter.at[j] + i) / 2); };
  // The middle: the rows where a tap of some phase is too large for a plain one, then as many
  // more, a side at a time, as keep every phase's plain taps within the sum's limit (a bound on
  // them before rounding: each rounds by at most a half).
  uint32_t first = rows, end = 0;
  for (uint32_t j = 0; j < phases; ++j)
    for (size_t i = 0; i < Taps; ++i)
      if (std::fabs(taps[j * Taps + i]) * (1 << PlainBits) > double(LargestPlain)) {
        first = std::min(first, rowOf(j, i));
        end = std::max(end, rowOf(j, i) + 1);
      }
  if (first > end) first = end = rows / 2;
  // The plain taps' rounding errors differ from phase to phase and mostly cancel out over many
  // phases; over a few they would show (-94 dBFS for 32 voices to 22,050 Hz), so there all rows
  // are middle rows.
  if (phases < ManyPhases) {
    first = 0;
    end = rows;
  }
  // Each phase's tap magnitudes added up row by row: before[j x (rows + 1) + r] for rows < r.
  std::vector<double> before(size_t{phases} * (rows + 1), 0.0);
  for (uint32_t j = 0; j < phases; ++j) {
    double* sums = &before[size_t{j} * (rows + 1)];
    for (size_t i = 0; i < Taps; ++i) sums[rowOf(j, i) + 1] += std::fabs(taps[j * Taps + i]);
    for (uint32_t r = 0; r < rows; ++r) sums[r + 1] += sums[r];
  }
  auto plainBound = [&](uint32_t from, uint32_t to) {  // the largest phase's, rows outside
    double worst = 0;
    for (uint32_t j = 0; j < phases; ++j) {
      const double* sums = &before[size_t{j} * (rows + 1)];
      worst = std::max(worst, sums[rows] - (sums[to] - sums[from]));
    }
    return worst * (1 << PlainBits) + double(Taps);
  };
  while (plainBound(first, end) > double(SumTapsLimit)) {
    if (first > 0 && (end == rows || plainBound(first - 1, end) <= plainBound(first, end + 1)))
      --first;
    else
      ++end;
  }
  filter.rows = rows;
  filter.middleFirst = first;
  filter.middleEnd = end;
  // In fixed point, each phase summing to exactly one (its largest tap in the middle rows, or
  // its largest if it has none there, takes up the rounding), so that a steady level passes
  // unchanged.
  constexpr int64_t One = int64_t{1} << (HighBits + LowBits);
  constexpr int64_t PlainUnit = int64_t{1} << (HighBits + LowBits - PlainBits);
  filter.taps.assign(phases, {});
  for (uint32_t j = 0; j < phases; ++j) {
    const double* h = &taps[j * Taps];
    auto inMiddle = [&](size_t i) { return rowOf(j, i) >= first && rowOf(j, i) < end; };
    int64_t fixed[Taps], total = 0;  // middle taps in units of 2^-22, plain ones of 2^-17
    int largest = -1, largestMiddle = -1;
    for (size_t i = 0; i < Taps; ++i) {
      fixed[i] = std::llround(h[i] * double(inMiddle(i) ? One : One / PlainUnit));
      total += inMiddle(i) ? fixed[i] : fixed[i] * PlainUnit;
      int& best = inMiddle(i) ? largestMiddle : largest;
      if (best < 0 || std::fabs(h[i]) > std::fabs(h[best])) best = int(i);
    }
    if (largestMiddle >= 0)
      fixed[largestMiddle] += One - total;
    else
      fixed[largest] += (One - total) / PlainUnit;  // all plain: a whole number of their units
    PhaseTaps& out = filter.taps[j];
    int64_t plainSum = 0, highSum = 0;
    bool fits = true;
    for (size_t i = 0; i < Taps; ++i) {
      int64_t value = fixed[i], low = 0;
      if (inMiddle(i)) {
        value = (fixed[i] + (1 << (LowBits - 1))) >> LowBits;
        low = fixed[i] - (value << LowBits);
        highSum += std::abs(value);
      } else {
        plainSum += std::abs(value);
      }
      fits = fits && value >= INT16_MIN && value <= INT16_MAX;
      out.taps[i] = static_cast<int16_t>(value);
      out.low[i] = static_cast<int16_t>(low);
    }
    if (!fits || plainSum > SumTapsLimit || highSum > SumTapsLimit) {
      why = "resampler: no filter in 16-bit parts for " + std::to_string(filter.voices) + " voices";
      return false;
    }
  }
  return true;
}

void Resampler::makeTable(Filter& filter) {
  // Only where every phase's first tap is within reach of its group's first frame.
  for (uint16_t at : filter.at)
    if (at > GroupSpan) return;
  const uint32_t groups = filter.phases / GroupFrames;
  const uint32_t tableRows = filter.tableRows();
  std::vector<Row> table(size_t{groups} * tableRows);
  std::vector<uint32_t> groupAdvance(groups);
  for (uint32_t g = 0; g < groups; ++g) {
    Row* row = &table[size_t{g} * tableRows];
    // Row r's taps (or low parts) for each of the group's phases.
    auto fill = [&](Row& out, uint32_t r, bool lowParts) {
      for (uint32_t j = 0; j < GroupFrames; ++j) {
        const uint32_t phase = g * GroupFrames + j;
        const PhaseTaps& taps = filter.taps[phase];
        for (uint32_t e = 0; e < 2; ++e) {
          int64_t i = int64_t{2 * r + e} - filter.at[phase];
          out.taps[2 * j + e] =
              i >= 0 && i < int64_t(Taps) ? (lowParts ? taps.low : taps.taps)[i] : int16_t{0};
        }
      }
    };
    for (uint32_t r = 0; r < filter.rows; ++r)
      if (r < filter.middleFirst || r >= filter.middleEnd) fill(*row++, r, false);
    for (uint32_t r = filter.middleFirst; r < filter.middleEnd; ++r) {
      fill(*row++, r, false);
      fill(*row++, r, true);
    }
    const uint32_t last = g * GroupFrames + GroupFrames - 1;
    groupAdvance[g] = filter.at[last] + filter.advance[last];
  }
  filter.table = std::move(table);
  filter.groupAdvance = std::move(groupAdvance);
}

std::shared_ptr<const Resampler::Filter> Resampler::sharedFilter(uint32_t voices,
                                                                 uint32_t hostRateHz,
                                                                 std::string& why) {
  // The last few filters asked for, for any resampler: a clock's channels and a song's next run
  // share one. Each is built outside the lock by the first to ask; who asks for it meanwhile
  // waits for it.
  struct Made {
    std::shared_ptr<const Filter> filter;  // null when none can be made
    std::string why;
  };
  struct Entry {
    uint32_t voices = 0, hostRateHz = 0;
    std::shared_future<Made> made;
  };
  static std::mutex lock;
  static std::array<Entry, 4> recent;
  std::promise<Made> building;
  std::shared_future<Made> made;
  bool build = false;
  {
    std::lock_guard guard(lock);
    for (const Entry& entry : recent)
      if (entry.made.valid() && entry.voices == voices && entry.hostRateHz == hostRateHz)
        made = entry.made;
    if (!made.valid()) {
      made = building.get_future().share();
      std::rotate(recent.rbegin(), recent.rbegin() + 1, recent.rend());
      recent[0] = {voices, hostRateHz, made};
      build = true;
    }
  }
  if (build) {
    try {
      auto filter = std::make_shared<Filter>();
      Made result;
      if (makeFilter(*filter, voices, hostRateHz, result.why)) result.filter = std::move(filter);
      building.set_value(std::move(result));
    } catch (...) {
      building.set_exception(std::current_exception());
    }
  }
  const Made& result = made.get();
  if (!result.filter) why = result.why;
  return result.filter;
}

bool Resampler::prepare(uint32_t voices, uint32_t hostRateHz) {
  std::string why;
  return sharedFilter(voices, hostRateHz, why) != nullptr;
}

bool Resampler::useRate(uint32_t voices) {
  if (filter_ && filter_->voices == voices) return true;
  if (filter_) drain();
  std::shared_ptr<const Filter> filter = sharedFilter(voices, hostRateHz_, error_);
  if (!filter) return false;
  filter_ = std::move(filter);
  // The first host frame is centred on the first card frame: the taps before it read silence.
  inputFrames_ = Taps / 2 - 1;
  left_.assign(inputFrames_, 0);
  right_.assign(samplesPerFrame_ == 2 ? inputFrames_ : 0, 0);
  next_ = 0;
  phase_ = 0;
  done_ = 0;
  fed_ = made_ = 0;
  return true;
}

bool Resampler::process(uint32_t voices, const int16_t* stereo, size_t frames) {
  if (!useRate(voices)) return false;
  feed(stereo, frames);
  fed_ += frames;
  return true;
}

void Resampler::drain() {
  // Silence after the last frame, until every host frame before its end is made.
  feed(nullptr, Taps / 2);
  filter_.reset();
}

void Resampler::finish() {
  if (filter_) drain();
}

double Resampler::delayFrames() const {
  if (!filter_) return 0.0;
  return double(fed_) * filter_->phases / filter_->cardFrames - double(made_);
}

// Moves what waits to the front only when the end has too little room, in a buffer kept at
// least four times what waits and is asked for, so each frame is seldom moved.
void Resampler::makeRoom(size_t samples) {
  if (ready_.size() - end_ >= samples) return;
  if (end_ > begin_)  // an empty buffer may have no storage yet
    std::memmove(ready_.data(), ready_.data() + begin_, (end_ - begin_) * sizeof(int16_t));
  end_ -= begin_;
  begin_ = 0;
  if (ready_.size() < 4 * (end_ + samples)) ready_.resize(4 * (end_ + samples));
}

void Resampler::feed(const int16_t* in, size_t frames) {
  // Past the input, room for what a group's loads read beyond it.
  if (left_.size() < inputFrames_ + frames + SpareFrames) {
    left_.resize(inputFrames_ + frames + SpareFrames);
    if (samplesPerFrame_ == 2) right_.resize(inputFrames_ + frames + SpareFrames);
  }
  int16_t* left = left_.data() + inputFrames_;
  int16_t* right = right_.data() + inputFrames_;
  if (in && channels_ == Channels::Stereo) {
    for (size_t f = 0; f < frames; ++f) {
      left[f] = in[2 * f];
      right[f] = in[2 * f + 1];
    }
  } else if (in) {
    const int16_t* from = in + (channels_ == Channels::Right);
    for (size_t f = 0; f < frames; ++f) left[f] = from[2 * f];
  } else {
    std::fill(left, left + frames, int16_t{0});
    if (samplesPerFrame_ == 2) std::fill(right, right + frames, int16_t{0});
  }
  inputFrames_ += frames;
  const Filter& f = *filter_;
  Run run{left_.data(),
          right_.data(),
          inputFrames_,
          next_,
          phase_,
          done_,
          f.taps.data(),
          f.advance.data(),
          f.at.data(),
          f.rows,
          f.middleFirst,
          f.middleEnd,
          f.table.data(),
          f.tableRows(),
          f.groupAdvance.data(),
          static_cast<uint32_t>(f.groupAdvance.size()),
          f.phases,
          nullptr,
          OutputRoomFrames};
  const FilterRun filter = samplesPerFrame_ == 2 ? runFilter.stereo : runFilter.mono;
  for (;;) {
    makeRoom(OutputRoomFrames * samplesPerFrame_);
    run.out = ready_.data() + end_;
    size_t made = filter(run);
    end_ += samplesPerFrame_ * made;
    made_ += made;
    if (made < OutputRoomFrames) break;
  }
  // Only the frames still to be read stay.
  std::copy(left_.begin() + ptrdiff_t(run.next), left_.begin() + ptrdiff_t(inputFrames_),
            left_.begin());
  if (samplesPerFrame_ == 2)
    std::copy(right_.begin() + ptrdiff_t(run.next), right_.begin() + ptrdiff_t(inputFrames_),
              right_.begin());
  inputFrames_ -= run.next;
  next_ = 0;
  phase_ = run.phase;
  done_ = run.done;
}

size_t Resampler::take(int16_t* out, size_t frames) {
  size_t samples = std::min(frames * samplesPerFrame_, end_ - begin_);
  if (samples == 0) return 0;  // `out` may be null then
  std::memcpy(out, ready_.data() + begin_, samples * sizeof(int16_t));
  begin_ += samples;
  return samples / samplesPerFrame_;
}

}  // namespace kv
