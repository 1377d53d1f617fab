#include "synth.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace compose {
namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Ln2 = 0.69314718055994530942;

// Small PRNG with a fixed seed per instrument: the noise is part of the composition.
struct XorShift32 {
  uint32_t state;
  double next() {  // uniform in [-1, 1)
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

double setting(const Instrument& in, const char* key) {
  auto found = in.settings.find(key);
  return found != in.settings.end() ? found->second : knownSettings(in.kind).at(key).value;
}

// Scales to a peak of exactly 127 and rounds to bytes; silence stays silence.
std::vector<int8_t> toBytes(const std::vector<double>& x) {
  double peak = 0;
  for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
  std::vector<int8_t> out(x.size());
  if (peak == 0) return out;
  for (size_t i = 0; i < x.size(); ++i) {
    double v = x[i] * 127.0 / peak;
    out[i] = static_cast<int8_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
  }
  return out;
}

double tanhOf(double x) {
  double e = expo(-2 * std::fabs(x));
  return std::copysign((1 - e) / (1 + e), x);
}

// Soft saturation: tanh(d u) / tanh(d) of the wave u scaled to a peak of 1. It lifts the quieter
// parts towards the peak, so the sample carries more energy at the same peak; 0 leaves it alone.
// The curve is smooth through zero, so it adds no corners to the wave.
void saturate(std::vector<double>& x, double drive) {
  double peak = 0;
  for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
  if (drive == 0 || peak == 0) return;
  double scale = 1 / tanhOf(drive);
  for (double& v : x) v = tanhOf(drive * v / peak) * scale;
}

// One-shot samples start and end on silence: players that hold the first word or the last byte
// after the end then add no offset, and the end has no step.
void fadeEnds(std::vector<double>& x, size_t fadeIn, size_t fadeOut) {
  for (size_t i = 0; i < fadeIn && i < x.size(); ++i)
    x[i] *= static_cast<double>(i) / static_cast<double>(fadeIn);
  for (size_t i = 0; i < fadeOut && i < x.size(); ++i)
    x[x.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(fadeOut);
  for (size_t i = 0; i < 2 && i < x.size(); ++i) x[i] = 0, x[x.size() - 1 - i] = 0;
}

size_t samplesFor(double seconds, double rateHz) {
  return static_cast<size_t>(seconds * rateHz) & ~size_t{1};  // whole words
}

SampleData oneShot(std::vector<double> x, double rateHz) {
  fadeEnds(x, 2, samplesFor(0.004, rateHz));
  return {toBytes(x), 0, 0};
}

// A looped sample goes on for one word past its loop: the loop's first word again. A card that
// interpolates from the loop's last byte towards the byte physically after it then meets the
// loop's first byte there, and the loop is seamless; players that stop at the loop end never read
// the word. A loop never starts at the sample's start: ProTracker-style players treat such a loop
// apart (the whole sample plays once before it), and with a word past the loop end openmpt then
// clicks at every note. A loop that would start there begins one word in, behind its last word.
constexpr uint32_t LoopWordBytes = 2;

SampleData looped(const std::vector<double>& x, uint32_t loopStart, uint32_t loopLength) {
  SampleData sample{toBytes(x), loopStart, loopLength};
  std::vector<int8_t>& b = sample.bytes;
  if (loopStart == 0) {
    b.insert(b.begin(), b.begin() + loopLength - LoopWordBytes, b.begin() + loopLength);
    sample.loopStart = LoopWordBytes;
  }
  for (uint32_t i = 0; i < LoopWordBytes; ++i) b.push_back(b[sample.loopStart + i]);
  return sample;
}

// Kick: a sine whose pitch falls fast from `start` to `end` Hz, under an exponential decay,
// with a short noise click on the attack.
SampleData kick(const Instrument& in) {
  double rate = setting(in, "rate"), start = setting(in, "start"), end = setting(in, "end");
  double sweep = setting(in, "sweep"), decay = setting(in, "decay");
  std::vector<double> x(samplesFor(setting(in, "length"), rate));
  XorShift32 noise{0x4b1cu};
  double phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double f = end + (start - end) * expo(-t / sweep);
    double v = sine(phase) * expo(-t / decay);
    x[i] = v + noise.next() * 0.25 * expo(-t / 0.002);
    phase += 2 * Pi * f / rate;
  }
  saturate(x, setting(in, "drive"));  // body
  return oneShot(x, rate);
}

// One-pole high-pass: keeps the noise bright.
void highPass(std::vector<double>& x, double cutoffHz, double rateHz) {
  double a = 1.0 / (1.0 + 2 * Pi * cutoffHz / rateHz);
  double prevIn = 0, prevOut = 0;
  for (double& v : x) {
    double out = a * (prevOut + v - prevIn);
    prevIn = v;
    v = prevOut = out;
  }
}

// Snare: a short falling tone under band-limited noise with a slower decay.
SampleData snare(const Instrument& in) {
  double rate = setting(in, "rate"), tone = setting(in, "tone"), decay = setting(in, "decay");
  std::vector<double> x(samplesFor(setting(in, "length"), rate));
  XorShift32 noise{0x5a4eu};
  std::vector<double> n(x.size());
  for (double& v : n) v = noise.next();
  highPass(n, 900, rate);
  double phase = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double body = sine(phase) * expo(-t / 0.035);
    phase += 2 * Pi * tone * (1.0 + 0.5 * expo(-t / 0.01)) / rate;
    x[i] = 0.8 * body + n[i] * expo(-t / decay) * 1.1;
  }
  saturate(x, setting(in, "drive"));
  return oneShot(x, rate);
}

// Closed hat and crash: high-passed noise; the crash adds a few inharmonic square partials.
SampleData metal(const Instrument& in, uint32_t seed, bool ring) {
  double rate = setting(in, "rate"), decay = setting(in, "decay");
  std::vector<double> x(samplesFor(setting(in, "length"), rate));
  XorShift32 noise{seed};
  for (double& v : x) v = noise.next();
  if (ring) {
    const double partials[] = {3370, 4710, 5930, 7380};
    for (size_t i = 0; i < x.size(); ++i)
      for (double f : partials)
        x[i] += 0.25 * (sine(2 * Pi * f * static_cast<double>(i) / rate) > 0 ? 1 : -1);
  }
  highPass(x, 5000, rate);
  highPass(x, 5000, rate);
  for (size_t i = 0; i < x.size(); ++i) x[i] *= expo(-(static_cast<double>(i) / rate) / decay);
  saturate(x, setting(in, "drive"));
  return oneShot(x, rate);
}

// Sum of harmonics of a saw with a smooth low-pass: harmonic h has gain 1/h / (1 + (h/cut)^4).
// `phase` is in cycles; only harmonics below the sample's Nyquist limit are summed.
double saw(double phase, double cutoff, int maxHarmonic) {
  double v = 0;
  for (int h = 1; h <= maxHarmonic; ++h) {
    double r = h / cutoff;
    v += sine(2 * Pi * h * phase) / h / (1.0 + r * r * r * r);
  }
  return v;
}

int harmonicsBelowNyquist(double bytesPerCycle) {
  return static_cast<int>((bytesPerCycle - 1) / 2);
}

// Bass: a low-passed saw whose cutoff falls cycle by cycle (a pluck), then one cycle of the
// darkest wave looped. Each cycle is exactly `cycle` bytes, so the loop is in tune. Cycles run
// from the middle of the saw's ramp, where the wave crosses zero gently: a note then starts
// without a step (the saw's drop would be a click on every note).
SampleData bass(const Instrument& in) {
  int cycle = static_cast<int>(setting(in, "cycle"));
  int pluck = static_cast<int>(setting(in, "pluck"));
  double bright = setting(in, "bright"), dark = setting(in, "dark");
  int maxH = harmonicsBelowNyquist(cycle);
  std::vector<double> x;
  for (int c = 0; c <= pluck; ++c) {
    double cut = pluck ? dark + (bright - dark) * expo(-4.0 * c / pluck) : dark;
    for (int i = 0; i < cycle; ++i) {
      double p = static_cast<double>(i) / cycle + 0.5;
      x.push_back(saw(p, cut, maxH) + 0.5 * sine(2 * Pi * p));  // extra fundamental for weight
    }
  }
  saturate(x, setting(in, "drive"));
  return looped(x, static_cast<uint32_t>(pluck * cycle), static_cast<uint32_t>(cycle));
}

// Lead: a band-limited pulse whose width sweeps once around the loop (`cycles` cycles).
SampleData lead(const Instrument& in) {
  int cycle = static_cast<int>(setting(in, "cycle"));
  int cycles = static_cast<int>(setting(in, "cycles"));
  double cutoff = setting(in, "cutoff");
  int maxH = harmonicsBelowNyquist(cycle);
  std::vector<double> x;
  for (int c = 0; c < cycles; ++c) {
    double duty = 0.32 + 0.14 * sine(2 * Pi * c / cycles);
    for (int i = 0; i < cycle; ++i) {
      double p = static_cast<double>(i) / cycle, v = 0;
      for (int h = 1; h <= maxH; ++h) {
        double r = h / cutoff;
        // Fourier series of a pulse of width `duty`, centred on phase duty/2.
        v += sine(Pi * h * duty) / h * sine(2 * Pi * h * (p - duty / 2) + Pi / 2) / (1 + r * r);
      }
      x.push_back(v);
    }
  }
  saturate(x, setting(in, "drive"));
  return looped(x, 0, static_cast<uint32_t>(x.size()));
}

// Chord and pad voices: several saws detuned by whole cycles per loop, so that every one of them
// fits the loop exactly; the loop holds `cycles` cycles of the middle voice. The pad fades in
// over `attack` bytes before its loop.
SampleData ensemble(const Instrument& in) {
  int cycle = static_cast<int>(setting(in, "cycle"));
  int cycles = static_cast<int>(setting(in, "cycles"));
  int voices = static_cast<int>(setting(in, "voices"));
  int attack = static_cast<int>(setting(in, "attack")) & ~1;
  double cutoff = setting(in, "cutoff");
  int loop = cycle * cycles;
  int maxH = harmonicsBelowNyquist(cycle) - 1;  // the sharpest voice is a little higher
  std::vector<double> x(attack + loop);
  for (int v = 0; v < voices; ++v) {
    int k = cycles + (v + 1) / 2 * (v % 2 ? 1 : -1);  // cycles, +1, -1, +2, -2 ...
    double start = 0.37 * v;                          // spread the phases
    for (size_t i = 0; i < x.size(); ++i)
      x[i] += saw(start + static_cast<double>(k) * static_cast<double>(i) / loop, cutoff, maxH);
  }
  saturate(x, setting(in, "drive"));
  for (int i = 0; i < attack; ++i) {
    double a = static_cast<double>(i) / attack;
    x[i] *= a * a;
  }
  return looped(x, static_cast<uint32_t>(attack), static_cast<uint32_t>(loop));
}

}  // namespace

double sine(double x) {
  // Reduce to [-pi, pi], then to [-pi/2, pi/2] by symmetry, then a Taylor series.
  double turns = std::floor(x / (2 * Pi) + 0.5);
  x -= turns * 2 * Pi;
  if (x > Pi / 2) x = Pi - x;
  if (x < -Pi / 2) x = -Pi - x;
  double x2 = x * x, term = x, sum = x;
  for (int n = 1; n < 12; ++n) {
    term *= -x2 / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double expo(double x) {
  if (x < -700) return 0;
  // x = k ln2 + r with |r| <= ln2 / 2; e^r by series; times 2^k exactly.
  double k = std::floor(x / Ln2 + 0.5);
  double r = x - k * Ln2, term = 1, sum = 1;
  for (int n = 1; n < 20; ++n) {
    term *= r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

std::map<std::string, Setting> knownSettings(const std::string& kind) {
  const Setting rate{16726, 2000, 40000}, cycle{64, 8, 512}, drive{0, 0, 20};
  if (kind == "kick")
    return {{"rate", rate},          {"length", {0.3, 0.01, 1.5}}, {"start", {150, 20, 2000}},
            {"end", {45, 20, 2000}}, {"sweep", {0.028, 0.001, 1}}, {"decay", {0.11, 0.001, 5}},
            {"drive", {0.75, 0, 20}}};
  if (kind == "snare")
    return {{"rate", rate},
            {"length", {0.22, 0.01, 1.5}},
            {"tone", {185, 20, 2000}},
            {"decay", {0.06, 0.001, 5}},
            {"drive", drive}};
  if (kind == "hat" || kind == "crash")
    return {{"rate", {28184, 2000, 40000}},
            {"length", {kind == "hat" ? 0.036 : 1.1, 0.005, 2}},
            {"decay", {kind == "hat" ? 0.009 : 0.32, 0.001, 5}},
            {"drive", drive}};
  if (kind == "bass")
    return {{"cycle", {128, 8, 512}},
            {"pluck", {24, 0, 64}},
            {"bright", {30, 1, 256}},
            {"dark", {5, 1, 256}},
            {"drive", drive}};
  if (kind == "lead")
    return {{"cycle", {32, 8, 512}},
            {"cycles", {64, 1, 256}},
            {"cutoff", {9, 1, 256}},
            {"drive", drive}};
  if (kind == "chord" || kind == "pad")
    return {{"cycle", cycle},          {"cycles", {128, 1, 1024}}, {"voices", {3, 1, 9}},
            {"attack", {0, 0, 32768}}, {"cutoff", {12, 1, 256}},   {"drive", drive}};
  return {};
}

size_t plannedBytes(const Instrument& in) {
  // A loop takes a word after it, and one before it when it would start at the sample's start.
  if (in.kind == "bass") {
    size_t pluck = size_t(setting(in, "pluck"));
    return (pluck + 1) * size_t(setting(in, "cycle")) + LoopWordBytes * (pluck ? 1 : 2);
  }
  if (in.kind == "lead")
    return size_t(setting(in, "cycle")) * size_t(setting(in, "cycles")) + 2 * LoopWordBytes;
  if (in.kind == "chord" || in.kind == "pad") {
    size_t attack = size_t(setting(in, "attack")) & ~size_t{1};
    return attack + size_t(setting(in, "cycle")) * size_t(setting(in, "cycles")) +
           LoopWordBytes * (attack ? 1 : 2);
  }
  return samplesFor(setting(in, "length"), setting(in, "rate"));
}

SampleData synthesize(const Instrument& in) {
  if (in.kind == "kick") return kick(in);
  if (in.kind == "snare") return snare(in);
  if (in.kind == "hat") return metal(in, 0x4a7u, false);
  if (in.kind == "crash") return metal(in, 0xc7a5u, true);
  if (in.kind == "bass") return bass(in);
  if (in.kind == "lead") return lead(in);
  if (in.kind == "chord" || in.kind == "pad") return ensemble(in);
  throw std::invalid_argument("unknown instrument kind " + in.kind);
}

}  // namespace compose
