// Measured with the sine sweep (resampler_sweep), tones at -1 dBFS: 20 voices to 48 kHz, the
// pass band to 14 kHz flat within 0.0001 dB and every other component at or under -103 dBFS;
// 14 voices (44.1 kHz), flat to 20 kHz and under -99.8 dBFS. A tone above the pass band (the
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
#include "machine/vector_width.h"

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
// Taps in fixed point: (high x 2^LowBits + low) / 2^(HighBits + LowBits). A phase's taps add up
// to at most 2.8 in magnitude, so a sum of 16-bit samples times the high parts stays within 31
// bits, and one times the low parts (at most 2^(LowBits - 1) each) within 29.
constexpr int HighBits = 14, LowBits = 8;
// The wide path reads 32 card frames from each tap pair's first frame: a group needs this many
// frames from its first tap on, and its phases' first taps within 30 frames of each other.
constexpr size_t GroupReach = Taps - 2 + 2 * GroupFrames;
constexpr uint32_t GroupSpan = 2 * GroupFrames - 2;
// What a group's loads may read past the last card frame its frames need.
constexpr size_t SpareFrames = GroupReach - Taps;

// The two sums of a host frame's taps to one sample: the low sum rounded to the high sum's
// units, then the whole rounded (halves up) and saturated.
[[gnu::always_inline]] inline int16_t toSample(int32_t high, int32_t low) {
  int32_t sum = high + ((low + (1 << (LowBits - 1))) >> LowBits);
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
  const Resampler::PhaseGroup* groups;
  uint32_t groupCount;  // the phases in whole groups, over 16
  uint32_t phases;
  int16_t* out;  // interleaved when there are two channels
  size_t room;
};

// One host frame, on any machine.
template <size_t Channels>
[[gnu::always_inline]] inline void oneFrame(Run& run, size_t made) {
  const Resampler::PhaseTaps& c = run.taps[run.phase];
  const int16_t* x[2] = {run.left + run.next, run.right + run.next};
  for (size_t ch = 0; ch < Channels; ++ch) {
    int32_t high = 0, low = 0;
    for (size_t i = 0; i < Taps; ++i) {
      high += x[ch][i] * c.high[i];
      low += x[ch][i] * c.low[i];
    }
    run.out[Channels * made + ch] = toSample(high, low);
  }
  run.next += run.advance[run.phase];
  run.phase = run.phase + 1 == run.phases ? 0 : run.phase + 1;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen host frames at a time while the phase starts a whole group: for each tap pair, the
// card frames each phase reads are picked out of one load with a word permute, and the sixteen
// phases' sums grow side by side (two by two, in alternate accumulators). The same integer sums
// as oneFrame's, so the same samples.
#define KV_WIDE gnu::target("avx512f,avx512bw,avx512vnni")
[[KV_WIDE, gnu::always_inline]] inline __m512i addDots(__m512i sums, __m512i x,
                                                       const int16_t* taps) {
  return _mm512_dpwssd_epi32(sums, x, _mm512_load_si512(taps));
}

// Sixteen sums to samples as toSample does, still 32 bits wide (plain vector arithmetic here and
// below, which GCC 12 compiles without its intrinsics' spurious warnings).
using Ints = int32_t __attribute__((vector_size(64)));
[[KV_WIDE, gnu::always_inline]] inline Ints groupSamples(Ints high, Ints low) {
  Ints sum = high + ((low + (1 << (LowBits - 1))) >> LowBits);
  return (sum + (1 << (HighBits - 1))) >> HighBits;
}

// One group: sixteen host frames whose first taps are the card frames from `left` and `right`
// on (as far as the group's index says), the frames of `lanes` (a bit each) stored at `out`.
template <size_t Channels>
[[KV_WIDE, gnu::always_inline]] inline void oneGroup(const Resampler::PhaseGroup& g,
                                                     const int16_t* left, const int16_t* right,
                                                     int16_t* out, uint32_t lanes) {
  const __m512i index = _mm512_load_si512(g.index);
  // Two sets of sums, for even and odd pairs, so that each add waits on fewer before it.
  __m512i leftHigh[2], leftLow[2], rightHigh[2], rightLow[2];
  for (size_t e = 0; e < 2; ++e)
    leftHigh[e] = leftLow[e] = rightHigh[e] = rightLow[e] = __m512i(Ints{});
#pragma GCC unroll 32
  for (size_t k = 0; k < Taps / 2; ++k) {
    const size_t e = k % 2;
    __m512i l = _mm512_permutexvar_epi16(index, _mm512_loadu_si512(left + 2 * k));
    leftHigh[e] = addDots(leftHigh[e], l, g.pairs[k].high);
    leftLow[e] = addDots(leftLow[e], l, g.pairs[k].low);
    if constexpr (Channels == 2) {
      __m512i r = _mm512_permutexvar_epi16(index, _mm512_loadu_si512(right + 2 * k));
      rightHigh[e] = addDots(rightHigh[e], r, g.pairs[k].high);
      rightLow[e] = addDots(rightLow[e], r, g.pairs[k].low);
    }
  }
  const Ints first =
      groupSamples(Ints(leftHigh[0]) + Ints(leftHigh[1]), Ints(leftLow[0]) + Ints(leftLow[1]));
  if constexpr (Channels == 1) {
    // Narrowed to 16 bits with saturation.
    _mm512_mask_cvtsepi32_storeu_epi16(out, __mmask16(lanes), __m512i(first));
  } else {
    const Ints second = groupSamples(Ints(rightHigh[0]) + Ints(rightHigh[1]),
                                     Ints(rightLow[0]) + Ints(rightLow[1]));
    // Left and right side by side, then packed to 16 bits with saturation: the pack works in
    // 128-bit lanes, which the shuffles have already put in frame order.
    Ints low = __builtin_shufflevector(first, second, 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12,
                                       28, 13, 29);
    Ints high = __builtin_shufflevector(first, second, 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27,
                                        14, 30, 15, 31);
    uint32_t words = 0;  // two a frame
    for (uint32_t j = 0; j < GroupFrames; ++j) words |= ((lanes >> j) & 1u) * (3u << (2 * j));
    _mm512_mask_storeu_epi16(out, __mmask32(words),
                             _mm512_packs_epi32(__m512i(low), __m512i(high)));
  }
}

// Group by group while the phase starts a whole group. A group whose input is only partly there
// (at the end of the input) makes the frames whose taps are all in and stays the next one to
// make, `done` counting those frames out; the next call makes the rest of it. The card frames
// its loads read past the input are the buffer's spare room (see feed()), and reach only frames
// not made.
template <size_t Channels>
[[KV_WIDE]] size_t wideGroups(Run& run, size_t made) {
  while (run.phase % GroupFrames == 0 && run.phase / GroupFrames < run.groupCount &&
         run.next + Taps <= run.frames) {
    const Resampler::PhaseGroup& g = run.groups[run.phase / GroupFrames];
    uint32_t complete = GroupFrames;
    if (run.next + GroupReach > run.frames) {
      complete = 0;
      while (complete < GroupFrames && run.next + g.index[2 * complete] + Taps <= run.frames)
        ++complete;
    }
    const uint32_t count =
        std::min<uint32_t>(complete - run.done, static_cast<uint32_t>(run.room - made));
    if (count == 0) break;
    const uint32_t lanes = ((1u << count) - 1) << run.done;
    oneGroup<Channels>(g, run.left + run.next, run.right + run.next,
                       run.out + Channels * (made - run.done), lanes);
    made += count;
    run.done += count;
    if (run.done < GroupFrames) break;
    run.done = 0;
    run.next += g.advance;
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
  filter.taps.assign(phases, {});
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
    // In fixed point, each phase summing to exactly one (its largest tap takes up the rounding),
    // so that a steady level passes unchanged.
    constexpr int64_t One = int64_t{1} << (HighBits + LowBits);
    int64_t fixed[Taps], total = 0;
    size_t largest = 0;
    for (size_t i = 0; i < Taps; ++i) {
      fixed[i] = std::llround(h[i] / sum * double(One));
      total += fixed[i];
      if (std::llabs(fixed[i]) > std::llabs(fixed[largest])) largest = i;
    }
    fixed[largest] += One - total;
    PhaseTaps& out = filter.taps[phaseOfFraction[r]];
    for (size_t i = 0; i < Taps; ++i) {
      int64_t high = (fixed[i] + (1 << (LowBits - 1))) >> LowBits;
      out.high[i] = static_cast<int16_t>(high);
      out.low[i] = static_cast<int16_t>(fixed[i] - (high << LowBits));
    }
    if (r == 0 || 2 * r == phases) continue;
    PhaseTaps& mirror = filter.taps[phaseOfFraction[phases - r]];
    for (size_t i = 0; i < Taps; ++i) {
      mirror.high[Taps - 1 - i] = out.high[i];
      mirror.low[Taps - 1 - i] = out.low[i];
    }
  }
  if (hasAvx512WordDots()) makeGroups(filter);
  return true;
}

void Resampler::makeGroups(Filter& filter) {
  std::vector<PhaseGroup> groups(filter.phases / GroupFrames);
  for (size_t g = 0; g < groups.size(); ++g) {
    PhaseGroup& group = groups[g];
    uint32_t at = 0;
    for (size_t j = 0; j < GroupFrames; ++j) {
      if (at > GroupSpan) return;  // phases too far apart: the frame-by-frame path does all
      const PhaseTaps& taps = filter.taps[g * GroupFrames + j];
      group.index[2 * j] = static_cast<uint16_t>(at);
      group.index[2 * j + 1] = static_cast<uint16_t>(at + 1);
      for (size_t k = 0; k < Taps / 2; ++k)
        for (size_t e = 0; e < 2; ++e) {
          group.pairs[k].high[2 * j + e] = taps.high[2 * k + e];
          group.pairs[k].low[2 * j + e] = taps.low[2 * k + e];
        }
      at += filter.advance[g * GroupFrames + j];
    }
    group.advance = at;
  }
  filter.groups = std::move(groups);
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
  Run run{left_.data(),
          right_.data(),
          inputFrames_,
          next_,
          phase_,
          done_,
          filter_->taps.data(),
          filter_->advance.data(),
          filter_->groups.data(),
          static_cast<uint32_t>(filter_->groups.size()),
          filter_->phases,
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
