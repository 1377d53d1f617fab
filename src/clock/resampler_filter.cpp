// The filter's design: the taps of each phase in double precision, then in fixed point (which
// rows keep 22 bits and which 16), then the wide kernel's table.
// Measured with the sine sweep (resampler_sweep), tones at -1 dBFS: 20 voices to 48 kHz, the
// pass band to 14 kHz flat within 0.0001 dB and every other component at or under -104.7 dBFS;
// 14 voices (44.1 kHz), flat to 20 kHz and under -101.3 dBFS. A tone above the pass band (the
// card's top 9%) leaves an image in the transition band, mirrored about the card's Nyquist
// frequency: -55 dBFS for 14.25 kHz at 30,870 Hz, -10 dBFS at 15.25 kHz.
#include "clock/resampler_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace kv::resampling {

namespace {

// The Kaiser window's shape: side lobes of the 64-tap filter near -100 dB.
constexpr double Beta = 9.2;
// More phases than any card rate to a common host rate needs (2,560 for 32 voices to 48 kHz,
// 10,240 to 192 kHz).
constexpr uint64_t MaxPhases = 16384;
// A plain tap at most this in magnitude.
constexpr int64_t LargestPlain = 32000;
// Filters with fewer phases keep all their taps in 22 bits.
constexpr uint32_t ManyPhases = 64;
// The plain taps, and the high parts, of a phase add up to at most this in magnitude: times
// 32,768, still within 31 bits.
constexpr int64_t SumTapsLimit = 65535;

std::string describe(RateHz rate) {
  if (rate.denominator != 0 && rate.numerator % rate.denominator == 0)
    return std::to_string(rate.numerator / rate.denominator) + " Hz";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f Hz", rate.hz());
  return text;
}

std::string noFilter(const Filter& filter, const char* what) {
  return std::string("resampler: no filter") + what + " for " + describe(filter.inRateHz) + " to " +
         std::to_string(filter.outRateHz) + " Hz";
}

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

// Each phase's taps in fixed point, and the rows of the middle (see PhaseTaps).
bool placeTaps(Filter& filter, const std::vector<double>& taps, std::string& why) {
  const uint32_t phases = filter.phases;
  // Each phase's first tap from its group's first frame, and the rows they all reach.
  filter.at.assign(phases, 0);
  uint32_t rows = 0;
  for (uint32_t j = 0; j < phases; ++j) {
    if (j % GroupFrames != 0) filter.at[j] = uint16_t(filter.at[j - 1] + filter.advance[j - 1]);
    rows = std::max(rows, static_cast<uint32_t>((filter.at[j] + Taps + 1) / 2));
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
      why = noFilter(filter, " in 16-bit parts");
      return false;
    }
  }
  return true;
}

// The wide kernel's table (see Row).
void makeTable(Filter& filter) {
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
        const size_t phase = g * GroupFrames + j;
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
    const size_t last = g * GroupFrames + GroupFrames - 1;
    groupAdvance[g] = filter.at[last] + filter.advance[last];
  }
  filter.table = std::move(table);
  filter.groupAdvance = std::move(groupAdvance);
}

}  // namespace

bool filterFits(RateHz inRateHz, uint32_t outRateHz) {
  const uint64_t outUnits = uint64_t{outRateHz} * inRateHz.denominator;
  const uint64_t inUnits = inRateHz.numerator;
  if (outUnits == 0 || inUnits == 0) return false;
  const uint64_t common = std::gcd(outUnits, inUnits);
  const uint64_t phases = outUnits / common, inFrames = inUnits / common;
  return phases <= MaxPhases && inFrames <= 255 * phases;
}

bool makeFilter(Filter& filter, RateHz inRateHz, uint32_t outRateHz, bool table, std::string& why) {
  filter = Filter{};
  filter.inRateHz = inRateHz;
  filter.outRateHz = outRateHz;
  // Output frames per input frame, L / M in lowest terms: outRateHz x den / num.
  const uint64_t outUnits = uint64_t{outRateHz} * inRateHz.denominator;
  const uint64_t inUnits = inRateHz.numerator;
  if (outUnits == 0 || inUnits == 0) {
    why = noFilter(filter, "");
    return false;
  }
  const uint64_t common = std::gcd(outUnits, inUnits);
  const uint64_t phases = outUnits / common, inFrames = inUnits / common;
  if (!filterFits(inRateHz, outRateHz)) {
    why = noFilter(filter, "");
    return false;
  }
  filter.phases = static_cast<uint32_t>(phases);
  filter.inFrames = static_cast<uint32_t>(inFrames);
  filter.advance.assign(phases, 0);
  // The cut-off at the lower rate's Nyquist frequency, in input frames' terms.
  const double scale = std::min(1.0, double(phases) / double(inFrames));
  // Output frame j of a cycle falls j x M / L input frames in: at frame q, fraction r / L on. The
  // taps for fraction f are those for 1 - f in reverse, so only fractions up to a half are
  // worked out; the others are copied from them once all are placed.
  std::vector<uint32_t> phaseOfFraction(phases);
  for (uint64_t j = 0; j < phases; ++j) {
    uint64_t q = j * inFrames / phases, r = j * inFrames % phases;
    filter.advance[j] = static_cast<uint8_t>((j + 1) * inFrames / phases - q);
    phaseOfFraction[r] = static_cast<uint32_t>(j);
  }
  std::vector<double> taps(phases * Taps);  // each phase's, adding up to one
  for (uint64_t r = 0; 2 * r <= phases; ++r) {
    // Tap i reads input frame q - (Taps / 2 - 1) + i, x input frames from the output frame.
    const double fraction = double(r) / double(phases);
    double x[Taps], u[Taps], window[Taps], h[Taps];
    for (size_t i = 0; i < Taps; ++i) {
      x[i] = double(i) - double(Taps / 2 - 1) - fraction;
      u[i] = x[i] / (Taps / 2);
    }
    kaiserWindow(u, window);
    // At the full input rate, one sine a phase: sin(pi (n - f)) = -(-1)^n sin(pi f).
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
  if (table) makeTable(filter);
  return true;
}

}  // namespace kv::resampling
