// Measured with the sine sweep (resampler_sweep), tones at -1 dBFS: 20 voices to 48 kHz, the
// pass band to 14 kHz flat within 0.0001 dB and every other component at or under -103 dBFS;
// 14 voices (44.1 kHz), flat to 20 kHz and under -99.8 dBFS. A tone above the pass band (the
// card's top 9%) leaves an image in the transition band, mirrored about the card's Nyquist
// frequency: -55 dBFS for 14.25 kHz at 30,870 Hz, -10 dBFS at 15.25 kHz.
#include "clock/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "machine/gf1/gf1_registers.h"
#include "machine/vector_width.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kv {

namespace {

constexpr size_t Taps = Resampler::Taps;
constexpr size_t BlockTaps = Resampler::BlockTaps;
// The Kaiser window's shape: side lobes of the 64-tap filter near -100 dB.
constexpr double Beta = 9.2;
// More phases than any card rate to a common host rate needs (2,560 for 32 voices to 48 kHz).
constexpr uint64_t MaxPhases = 8192;
constexpr size_t OutputRoomFrames = 4096;

using Sixteen = float __attribute__((vector_size(64)));
using Eight = float __attribute__((vector_size(32)));
using Four = float __attribute__((vector_size(16)));
static_assert(Taps % BlockTaps == 0 && BlockTaps == 16, "the taps fill whole blocks of 16");

// Vectors are copied in and out through memory (by reference, not returned), which the compiler
// turns into plain loads and register moves.
template <typename To>
[[gnu::always_inline]] inline void load(To& to, const void* from) {
  std::memcpy(&to, from, sizeof to);
}

// Rounded to nearest (ties to even) and saturated, the same on every machine.
[[gnu::always_inline]] inline int16_t toSample(float v) {
  v = std::min(std::max(v, -32768.0f), 32767.0f);
  constexpr float Round = 12582912.0f;  // 1.5 x 2^23: adding it leaves a whole number
  return static_cast<int16_t>((v + Round) - Round);
}

// One channel's sum over a host frame's taps. Each lane j of 16 sums the taps 16b + j, block by
// block; then lanes j and j + 8 are added, then j and j + 4, then the four lanes as
// (0 + 2) + (1 + 3). Vectors of 4, 8 or 16 lanes (V) do exactly these adds, in this order.
template <typename V>
[[gnu::always_inline]] inline Four frameLanes(const float* x, const float* c) {
  constexpr size_t Lanes = sizeof(V) / sizeof(float), Parts = BlockTaps / Lanes;
  V sum[Parts], a, b;
  for (size_t k = 0; k < Parts; ++k) {
    load(a, x + k * Lanes);
    load(b, c + k * Lanes);
    sum[k] = a * b;
  }
  for (size_t i = BlockTaps; i < Taps; i += BlockTaps)
    for (size_t k = 0; k < Parts; ++k) {
      load(a, x + i + k * Lanes);
      load(b, c + i + k * Lanes);
      sum[k] += a * b;
    }
  Four left, right;
  if constexpr (Lanes == 16) {
    Eight low, high;
    load(low, &sum[0]);
    load(high, reinterpret_cast<const char*>(&sum[0]) + 32);
    Eight eight = low + high;
    load(left, &eight);
    load(right, reinterpret_cast<const char*>(&eight) + 16);
    return left + right;
  } else if constexpr (Lanes == 8) {
    Eight eight = sum[0] + sum[1];
    load(left, &eight);
    load(right, reinterpret_cast<const char*>(&eight) + 16);
    return left + right;
  } else {
    return (sum[0] + sum[2]) + (sum[1] + sum[3]);
  }
}

template <typename V>
[[gnu::always_inline]] inline float frameSum(const float* x, const float* c) {
  Four four = frameLanes<V>(x, c);
  return (four[0] + four[2]) + (four[1] + four[3]);
}

struct Run {
  const float* left;
  const float* right;
  size_t frames;  // card frames in left and right
  size_t next;    // the next host frame's first tap
  uint32_t phase;
  const float* taps;
  const uint8_t* advance;
  size_t maxAdvance;
  uint32_t phases;
  int16_t* out;
  size_t room;
};

#if defined(__x86_64__) && defined(__GNUC__)
// Four host frames at a time: their eight sums' last adds side by side, the same adds as
// frameSum's, then rounded and saturated four at a time as toSample does.
template <typename V>
[[gnu::always_inline]] inline size_t filterFours(Run& run) {
  size_t made = 0, at = run.next;
  uint32_t p = run.phase;
  for (; made + 4 <= run.room && at + Taps + 3 * run.maxAdvance <= run.frames; made += 4) {
    Four lanes[8];
    for (size_t k = 0; k < 4; ++k) {
      const float* c = run.taps + size_t(p) * Taps;
      lanes[2 * k] = frameLanes<V>(run.left + at, c);
      lanes[2 * k + 1] = frameLanes<V>(run.right + at, c);
      at += run.advance[p];
      p = p + 1 == run.phases ? 0 : p + 1;
    }
    __m128i packed[2];
    for (size_t h = 0; h < 2; ++h) {
      const Four* f = lanes + 4 * h;
      __m128 g0 = _mm_add_ps(_mm_shuffle_ps(f[0], f[1], _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm_shuffle_ps(f[0], f[1], _MM_SHUFFLE(3, 2, 3, 2)));
      __m128 g1 = _mm_add_ps(_mm_shuffle_ps(f[2], f[3], _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm_shuffle_ps(f[2], f[3], _MM_SHUFFLE(3, 2, 3, 2)));
      __m128 sums = _mm_add_ps(_mm_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)),
                               _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1)));
      // Rounded to nearest even; what lies past 16 bits saturates in the pack.
      packed[h] = _mm_cvtps_epi32(sums);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(run.out + 2 * made),
                     _mm_packs_epi32(packed[0], packed[1]));
  }
  run.next = at;
  run.phase = p;
  return made;
}
#endif

// Makes host frames into run.out (at most run.room) while the input holds all their taps;
// returns the frames made and moves run.next and run.phase on.
template <typename V>
[[gnu::always_inline]] inline size_t filterRun(Run& run) {
  size_t made = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (sizeof(V) > sizeof(Four)) made = filterFours<V>(run);
#endif
  size_t at = run.next;
  uint32_t p = run.phase;
  for (; made < run.room && at + Taps <= run.frames; ++made) {
    const float* c = run.taps + size_t(p) * Taps;
    run.out[2 * made] = toSample(frameSum<V>(run.left + at, c));
    run.out[2 * made + 1] = toSample(frameSum<V>(run.right + at, c));
    at += run.advance[p];
    p = p + 1 == run.phases ? 0 : p + 1;
  }
  run.next = at;
  run.phase = p;
  return made;
}

size_t filterRunBasic(Run& run) {
  return filterRun<Four>(run);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] size_t filterRunAvx2(Run& run) {
  return filterRun<Eight>(run);
}
[[gnu::target("avx512f")]] size_t filterRunAvx512(Run& run) {
  return filterRun<Sixteen>(run);
}
#endif

// The widest vectors this machine has (the same output from each).
size_t (*pickFilterRun())(Run&) {
#if defined(__x86_64__) && defined(__GNUC__)
  switch (widestVectors()) {
    case VectorWidth::Avx512:
      return filterRunAvx512;
    case VectorWidth::Avx2:
      return filterRunAvx2;
    case VectorWidth::Basic:
      break;
  }
#endif
  return filterRunBasic;
}
size_t (*const runFilter)(Run&) = pickFilterRun();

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
  filter.taps.assign(phases * Taps / BlockTaps, {});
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
    filter.maxAdvance = std::max<size_t>(filter.maxAdvance, filter.advance[j]);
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
    // Each phase passes a steady level unchanged.
    float* out = filter.taps[phaseOfFraction[r] * Taps / BlockTaps].tap;
    for (size_t i = 0; i < Taps; ++i) out[i] = static_cast<float>(h[i] / sum);
    if (r == 0 || 2 * r == phases) continue;
    float* mirror = filter.taps[phaseOfFraction[phases - r] * Taps / BlockTaps].tap;
    for (size_t i = 0; i < Taps; ++i) mirror[Taps - 1 - i] = out[i];
  }
  return true;
}

bool Resampler::useRate(uint32_t voices) {
  if (filter_.voices == voices) return true;
  if (filter_.voices != 0) drain();
  Filter filter;
  if (!makeFilter(filter, voices, hostRateHz_, error_)) return false;
  filter_ = std::move(filter);
  // The first host frame is centred on the first card frame: the taps before it read silence.
  inputFrames_ = Taps / 2 - 1;
  left_.assign(inputFrames_, 0.0f);
  right_.assign(inputFrames_, 0.0f);
  next_ = 0;
  phase_ = 0;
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
  filter_ = Filter{};
}

void Resampler::finish() {
  if (filter_.voices != 0) drain();
}

double Resampler::delayFrames() const {
  if (filter_.voices == 0) return 0.0;
  return double(fed_) * filter_.phases / filter_.cardFrames - double(made_);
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
  if (left_.size() < inputFrames_ + frames) {
    left_.resize(inputFrames_ + frames);
    right_.resize(inputFrames_ + frames);
  }
  float* left = left_.data() + inputFrames_;
  float* right = right_.data() + inputFrames_;
  if (in) {
    for (size_t f = 0; f < frames; ++f) {
      left[f] = in[2 * f];
      right[f] = in[2 * f + 1];
    }
  } else {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
  }
  inputFrames_ += frames;
  Run run{left_.data(), right_.data(), inputFrames_, next_, phase_, filter_.taps[0].tap,
          filter_.advance.data(), filter_.maxAdvance, filter_.phases, nullptr, OutputRoomFrames};
  for (;;) {
    makeRoom(OutputRoomFrames * 2);
    run.out = ready_.data() + end_;
    size_t made = runFilter(run);
    end_ += 2 * made;
    made_ += made;
    if (made < OutputRoomFrames) break;
  }
  // Only the frames still to be read stay.
  std::copy(left_.begin() + run.next, left_.begin() + inputFrames_, left_.begin());
  std::copy(right_.begin() + run.next, right_.begin() + inputFrames_, right_.begin());
  inputFrames_ -= run.next;
  next_ = 0;
  phase_ = run.phase;
}

size_t Resampler::take(int16_t* stereo, size_t frames) {
  size_t samples = std::min(frames * 2, end_ - begin_);
  if (samples == 0) return 0;  // `stereo` may be null then
  std::memcpy(stereo, ready_.data() + begin_, samples * sizeof(int16_t));
  begin_ += samples;
  return samples / 2;
}

}  // namespace kv
