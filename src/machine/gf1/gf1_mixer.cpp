// The GF1's voice mixer, the plain way: each block of frames starts from what the voices that
// stand still add, then each moving voice adds its frames in runs (between the wave's boundary
// events and the ramp's steps the position moves by a constant step and the gains hold), then
// the sums become samples. The runs' inner loops are the kernels of gf1_mix_kernels.h; their
// plain loops are here, the algorithm as written, and the path every machine can run.
// Thread rules: as the chip (gf1.h), serialised by the caller; the kernels are chosen once.
#include <algorithm>
#include <bit>

#include "machine/gf1/gf1.h"
#include "machine/gf1/gf1_mix_kernels.h"

namespace kv {

using namespace gf1;

namespace {

int64_t gainLeft(const Gf1Voice& v) {
  return volumeGain(v.ramp.current - PanAttenuation[15 - v.pan]);
}
int64_t gainRight(const Gf1Voice& v) {
  return volumeGain(v.ramp.current - PanAttenuation[v.pan]);
}

// Linear interpolation between the sample under the position and the physically next one,
// weighted by the 9-bit fraction, always (GF1.md leaves open whether the GF1 skips it above
// FC = 1.0; interpolating always is its advice). 8-bit data is the top byte of a 16-bit value.
// Fetches wrap at 1 MB; 16-bit voices address words inside their 256 KB bank.
template <bool Sixteen>
int32_t interpolate(const uint8_t* mem, int32_t position) {
  uint32_t addr = static_cast<uint32_t>(position) >> 9;
  uint32_t next = (addr + 1) & (MemoryBytes - 1);
  int32_t frac = position & 0x1FF;
  int32_t s0, s1;
  if constexpr (Sixteen) {
    auto word = [mem](uint32_t a) {
      uint32_t byte = (a & 0xC0000) | (a & 0x1FFFF) << 1;
      return static_cast<int32_t>(static_cast<int16_t>(mem[byte] | mem[byte + 1] << 8));
    };
    s0 = word(addr);
    s1 = word(next);
  } else {
    s0 = static_cast<int8_t>(mem[addr]) * 256;
    s1 = static_cast<int8_t>(mem[next]) * 256;
  }
  return s0 * 512 + (s1 - s0) * frac;
}

// The mix is summed in doubles, which hold it exactly: a voice's sample (|s| <= 2^24) times its
// gain (< 2^24) is an integer below 2^48, and 32 of them stay below 2^53. So the sum is the same
// integer as in 64 bits, and the loop that scales and adds can use the vector unit.
constexpr size_t BlockFrames = 512;

// `frames` (<= BlockFrames) frames of a voice whose position moves by `step` each frame, at
// constant gains: 8-bit data away from the end of memory in one pass, else the samples first,
// then scaled and added.
template <bool Sixteen>
void mixRun(const uint8_t* mem, int32_t position, int32_t step, int64_t gl, int64_t gr,
            double* left, double* right, size_t frames) {
  // A run never wraps, so when it ends below the last byte of memory, 8-bit samples are read
  // without the wrap, and their interpolation (the 16-bit value / 256) is scaled by the gains.
  int32_t last = position + step * static_cast<int32_t>(frames - 1);
  uint32_t top = static_cast<uint32_t>(std::max(position, last)) >> 9;
  if (!Sixteen && top + PlainMixKernels.mixBytesReads <= MemoryBytes) {
    const MixKernels& widest = mixKernels();
    const MixKernels& kernels =
        top + widest.mixBytesReads <= MemoryBytes ? widest : PlainMixKernels;
    kernels.mixBytes(reinterpret_cast<const int8_t*>(mem), position, step, double(gl * 256),
                     double(gr * 256), left, right, frames);
    return;
  }
  int32_t samples[BlockFrames];
  for (size_t f = 0; f < frames; ++f, position += step)
    samples[f] = interpolate<Sixteen>(mem, position);
  const double l = double(gl), r = double(gr);
  for (size_t f = 0; f < frames; ++f) {
    left[f] += samples[f] * l;
    right[f] += samples[f] * r;
  }
}

// `frames` frames of a voice whose position moves by `step` and whose volume moves by
// `volumeStep` each frame (a ramp stepping every frame, away from its bounds): the gains follow
// the volume frame by frame, each product as the frame-by-frame mix has it.
template <bool Sixteen>
void mixRamp(const uint8_t* mem, int32_t position, int32_t step, int32_t volume, int32_t volumeStep,
             uint8_t pan, double* left, double* right, size_t frames) {
  const int32_t towardsLeft = PanAttenuation[15 - pan], towardsRight = PanAttenuation[pan];
  for (size_t f = 0; f < frames; ++f, position += step, volume += volumeStep) {
    int64_t s = interpolate<Sixteen>(mem, position);
    left[f] += double(s * volumeGain(volume - towardsLeft));
    right[f] += double(s * volumeGain(volume - towardsRight));
  }
}

constexpr size_t Endless = SIZE_MAX;

// How many steps the wave takes from where it is before one that meets its boundary, wraps, or
// (stopped) re-raises its IRQ: within those, it simply moves by `step` a frame.
struct PlainSteps {
  size_t frames;
  int32_t step;
};
PlainSteps plainSteps(const Gf1Counter& c) {
  bool down = c.control & VoiceDecreasing;
  if (c.stopped()) {
    bool reraise = (c.control & VoiceIrqEnable) && !(c.control & VoiceIrqPending) &&
                   (down ? c.current <= c.start : c.current >= c.end);
    return {reraise ? 0 : Endless, 0};
  }
  // Bounds are below 2^29, so a step that stays short of its boundary never wraps.
  int32_t room = down ? c.current - c.start : c.end - c.current;  // the step meets it at >= room
  if (room <= 0) return {0, 0};
  if (c.increment == 0) return {Endless, 0};
  return {static_cast<size_t>((room - 1) / c.increment), down ? -c.increment : c.increment};
}

}  // namespace

int32_t Gf1::sampleAt(const Gf1Voice& v) const {
  return v.sixteenBit() ? interpolate<true>(s_.memory.data(), v.wave.current)
                        : interpolate<false>(s_.memory.data(), v.wave.current);
}

// `frames` frames of a voice: each frame outputs at the current position and volume, then the
// wave steps, then the ramp steps once every 8^n frames. The ramp's frame counter is kept per
// voice and restarts when 06h or 0Dh is written (GF1.md leaves shared or per voice open).
// The frames go in runs: between the wave's boundary events and the ramp's steps the position
// moves by a constant step and the gains hold, so a run is one tight loop. Without `Mix` only the
// counters move.
template <bool Mix>
void Gf1::runVoice(Gf1Voice& v, double* left, double* right, size_t frames) {
  int64_t gl = gainLeft(v), gr = gainRight(v);
  bool rollover = v.rollover();
  uint32_t period = v.rampPeriodFrames();
  if (v.ramp.stopped()) stepCounter(v.ramp, NoWrap, false);  // may re-raise its IRQ
  const uint8_t* mem = s_.memory.data();
  PlainSteps plain = plainSteps(v.wave);
  for (size_t f = 0; f < frames;) {
    // A ramp that steps every frame and stays short of its bounds, over a wave short of its own:
    // one pass, the volume moving by the ramp's step each frame (the clamp has nothing to do).
    if (period == 1 && plain.frames != 0 && !v.ramp.stopped()) {
      PlainSteps ramp = plainSteps(v.ramp);
      size_t n = std::min({frames - f, plain.frames, ramp.frames});
      if (n > 0) {
        if constexpr (Mix) {
          if (v.sixteenBit())
            mixRamp<true>(mem, v.wave.current, plain.step, v.ramp.current, ramp.step, v.pan,
                          left + f, right + f, n);
          else
            mixRamp<false>(mem, v.wave.current, plain.step, v.ramp.current, ramp.step, v.pan,
                           left + f, right + f, n);
        }
        v.wave.current += plain.step * static_cast<int32_t>(n);
        if (plain.frames != Endless) plain.frames -= n;
        v.ramp.current += ramp.step * static_cast<int32_t>(n);
        v.rampWait = 0;
        gl = gainLeft(v);
        gr = gainRight(v);
        f += n;
        continue;
      }
    }
    size_t n = frames - f;
    if (!v.ramp.stopped()) n = std::min<size_t>(n, period > v.rampWait ? period - v.rampWait : 1);
    if (plain.frames == 0) {
      n = 1;
      if constexpr (Mix) {
        int64_t s = sampleAt(v);
        left[f] += double(s * gl);
        right[f] += double(s * gr);
      }
      stepCounter(v.wave, WaveWrapMask, rollover);
      plain = plainSteps(v.wave);
    } else {
      n = std::min(n, plain.frames);
      if constexpr (Mix) {
        if (v.sixteenBit())
          mixRun<true>(mem, v.wave.current, plain.step, gl, gr, left + f, right + f, n);
        else
          mixRun<false>(mem, v.wave.current, plain.step, gl, gr, left + f, right + f, n);
      }
      v.wave.current += plain.step * static_cast<int32_t>(n);
      if (plain.frames != Endless) plain.frames -= n;
    }
    f += n;
    if (!v.ramp.stopped()) {
      v.rampWait += static_cast<uint32_t>(n);
      if (v.rampWait >= period) {
        v.rampWait = 0;
        stepCounter(v.ramp, NoWrap, false);
        // Bounds beyond the rails are undocumented; the volume is kept within 0..FFFh.
        v.ramp.current = std::clamp(v.ramp.current, 0, 0xFFF);
        gl = gainLeft(v);
        gr = gainRight(v);
      }
    }
  }
}

template <bool Mix>
void Gf1::run(int16_t* stereo, size_t frames) {
  double left[Mix ? BlockFrames : 1], right[Mix ? BlockFrames : 1];
  // Held in reset, nothing moves; with the DAC or line out off, voices move unheard.
  bool running = s_.reset & ResetRun;
  bool audible = outputEnabled();
  if (!running) {
    if constexpr (Mix) std::fill_n(stereo, 2 * frames, int16_t{0});
    return;
  }
  while (frames > 0) {
    size_t n = std::min(frames, BlockFrames);
    // Voices whose wave and ramp both stand still sound a constant: the byte under their
    // position at their volume (real cards do; drivers park idle voices on zeros for it).
    if (!standingValid_) {
      standingVoices_ = 0;
      standingLeft_ = standingRight_ = 0;
      for (uint32_t i = 0; i < s_.activeVoices; ++i) {
        Gf1Voice& v = s_.voices[i];
        if (!(v.wave.stopped() && v.ramp.stopped())) continue;
        stepCounter(v.wave, WaveWrapMask, false);  // only re-raises a pending IRQ
        stepCounter(v.ramp, NoWrap, false);
        int64_t s = sampleAt(v);
        standingLeft_ += s * gainLeft(v);
        standingRight_ += s * gainRight(v);
        standingVoices_ |= 1u << i;
      }
      standingValid_ = true;
    }
    if constexpr (Mix) {
      // The sums start from what the standing voices add (exact: with the moving voices' sums,
      // still below 2^53, in any order).
      mixKernels().startSums(left, right, n, double(standingLeft_), double(standingRight_));
    }
    const uint32_t active = s_.activeVoices == 32 ? ~0u : (1u << s_.activeVoices) - 1;
    for (uint32_t moving = active & ~standingVoices_; moving != 0; moving &= moving - 1) {
      Gf1Voice& v = s_.voices[std::countr_zero(moving)];
      runVoice<Mix>(v, left, right, n);
      if (v.wave.stopped() && v.ramp.stopped()) standingValid_ = false;  // it stands from now on
    }
    if constexpr (Mix) {
      if (audible) {
        mixKernels().sumsToSamples(left, right, stereo, n);
      } else {
        std::fill_n(stereo, 2 * n, int16_t{0});
      }
      stereo += 2 * n;
    }
    frames -= n;
  }
}

void Gf1::render(int16_t* stereo, size_t frames) {
  flush();
  run<true>(stereo, frames);
}

void Gf1::advance(size_t frames) {
  flush();
  run<false>(nullptr, frames);
}

void Gf1::renderLater(int16_t* stereo, size_t frames) {
  // Frames that do not follow on from those waiting (elsewhere, or heard where those were not)
  // start a run of their own.
  const bool follows = stereo == nullptr
                           ? laterOut_ == nullptr
                           : laterOut_ != nullptr && stereo == laterOut_ + 2 * laterFrames_;
  if (laterFrames_ != 0 && !follows) flushLater();
  if (laterFrames_ == 0) laterOut_ = stereo;
  laterFrames_ += frames;
}

void Gf1::flushLater() {
  const size_t frames = laterFrames_;
  laterFrames_ = 0;
  if (laterOut_)
    run<true>(laterOut_, frames);
  else
    run<false>(nullptr, frames);
}

// The kernels' plain loops, and the choice of the set the mixer uses.

namespace {

// The output sample of a sum: (sum + MixRound) >> MixShift saturated to 16 bits, in the steps
// the vector kernels have (gf1_mix_kernels.h).
int16_t saturateSum(double sum) {
  int32_t v = static_cast<int32_t>((sum + SumOffset) * MixScale);
  v = v < 0 ? 0 : v;
  v = v > UINT16_MAX ? UINT16_MAX : v;
  return static_cast<int16_t>(v + INT16_MIN);
}

const MixKernels& widestMixKernels() {
  for (MixKernelSet set : {MixKernelSet::Avx512, MixKernelSet::Avx2})
    if (const MixKernels* vector = vectorMixKernels(set)) return *vector;
  return PlainMixKernels;
}

}  // namespace

void mixBytesPlain(const int8_t* bytes, int32_t position, int32_t step, double l, double r,
                   double* left, double* right, size_t frames) {
  for (size_t f = 0; f < frames; ++f, position += step) {
    uint32_t addr = static_cast<uint32_t>(position) >> 9;
    int32_t s0 = bytes[addr], s1 = bytes[addr + 1];
    int32_t sample = s0 * 512 + (s1 - s0) * (position & 0x1FF);
    left[f] += sample * l;
    right[f] += sample * r;
  }
}

void startSumsPlain(double* left, double* right, size_t frames, double l, double r) {
  std::fill_n(left, frames, l);
  std::fill_n(right, frames, r);
}

void sumsToSamplesPlain(const double* left, const double* right, int16_t* stereo, size_t frames) {
  for (size_t f = 0; f < frames; ++f) {
    stereo[2 * f] = saturateSum(left[f]);
    stereo[2 * f + 1] = saturateSum(right[f]);
  }
}

const MixKernels& mixKernels() {
  static const MixKernels& chosen = widestMixKernels();
  return chosen;
}

}  // namespace kv
