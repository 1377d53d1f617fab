// resampler_sweep [VOICES [HOST_HZ]]: a sine sweep through the clock's card-to-host resampling
// stage (clock/resampler.h). For tones from
// 20 Hz to just below the card's Nyquist frequency at 617,400 / VOICES Hz (default 20 voices, to
// 48 kHz), each at -1 dBFS with a little TPDF dither on its 16-bit input, it gives the output's
// level against the input's (the pass band) and the strongest other component anywhere in the
// output (images and aliases), from a 65,536-point spectrum under a Kaiser window (beta 20, side
// lobes far below 16 bits). Then a summary for the pass band (up to 90.7% of the lower Nyquist
// frequency: 20 kHz at 44.1 kHz) and for the tones above it, and the CPU time to resample a
// minute of stereo.
#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock/resampler.h"
#include "machine/gf1/gf1_registers.h"

namespace {

constexpr size_t FftSize = 65536;
constexpr double Beta = 20;
constexpr int LobeBins = 14;  // the window's main lobe and more, either side of the tone

constexpr double PassBand = 0.907;

// Resamples 16-bit stereo input through the clock's stage, to the end of the input.
std::vector<int16_t> resample(const std::vector<int16_t>& in, uint32_t voices, uint32_t host) {
  kv::Resampler r(2, {kv::gf1::FrameClockHz, voices}, host);
  if (!r.process(in.data(), in.size() / 2)) {
    std::fprintf(stderr, "resampler_sweep: %s\n", r.error().c_str());
    std::exit(1);
  }
  r.finish();
  std::vector<int16_t> out(r.waiting() * 2);
  r.take(out.data(), out.size() / 2);
  return out;
}

void fft(std::vector<std::complex<double>>& a) {
  size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= step) {
        auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; term > 1e-16 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

struct Result {
  double gainDb, spurDb, spurHz;
};

Result measure(double hz, uint32_t voices, uint32_t host) {
  double inRate = double(kv::gf1::FrameClockHz) / voices;
  double amplitude = 32768 * std::pow(10, -1 / 20.0);
  size_t inFrames = size_t(double(FftSize + 4096) * inRate / host) + 1024;
  std::vector<int16_t> in(inFrames * 2);
  uint32_t seed = 12345;
  auto uniform = [&] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1 << 24);
  };
  for (size_t i = 0; i < inFrames; ++i) {
    double v = amplitude * std::sin(2 * M_PI * hz * double(i) / inRate) + uniform() - uniform();
    auto s = static_cast<int16_t>(std::lrint(std::fmax(-32768, std::fmin(32767, v))));
    in[2 * i] = in[2 * i + 1] = s;
  }
  std::vector<int16_t> out = resample(in, voices, host);
  // The left side from 2048 frames in, past the start.
  std::vector<std::complex<double>> a(FftSize);
  double windowSum = 0, windowSquares = 0, norm = besselI0(Beta);
  for (size_t i = 0; i < FftSize; ++i) {
    double e = 2.0 * double(i) / double(FftSize - 1) - 1;
    double w = besselI0(Beta * std::sqrt(std::fmax(0, 1 - e * e))) / norm;
    windowSum += w;
    windowSquares += w * w;
    a[i] = w * double(out[2 * (2048 + i)]);
  }
  fft(a);
  double binHz = double(host) / FftSize;
  auto toneBin = static_cast<long>(std::lround(hz / binHz));
  double tonePower = 0;
  for (long k = std::max(1L, toneBin - LobeBins); k <= toneBin + LobeBins; ++k)
    tonePower += std::norm(a[size_t(k)]);
  double toneAmplitude = 2 * std::sqrt(tonePower / (double(FftSize) * windowSquares));
  Result r{20 * std::log10(toneAmplitude / amplitude), -400, 0};
  for (size_t k = LobeBins; k <= FftSize / 2; ++k) {  // DC's lobe is not a component
    if (std::labs(long(k) - toneBin) <= LobeBins) continue;
    double level = 20 * std::log10(2 * std::abs(a[k]) / windowSum / 32768 + 1e-30);
    if (level > r.spurDb) r = {r.gainDb, level, double(k) * binHz};
  }
  return r;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> numbers;
  for (int i = 1; i < argc; ++i) numbers.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
  uint32_t voices = numbers.size() > 0 ? numbers[0] : 20;
  uint32_t host = numbers.size() > 1 ? numbers[1] : 48000;
  if (voices < kv::gf1::MinVoices || voices > kv::gf1::MaxVoices || host < 8000) {
    std::fprintf(stderr, "usage: resampler_sweep [VOICES (14..32) [HOST_HZ]]\n");
    return 2;
  }
  double inRate = double(kv::gf1::FrameClockHz) / voices;
  double nyquist = std::fmin(inRate, host) / 2, passEnd = PassBand * nyquist;
  std::printf("the clock's stage, %.2f Hz to %u Hz", inRate, host);
  std::printf("\n%10s %9s %10s %10s\n", "tone Hz", "gain dB", "worst dBFS", "at Hz");
  double passDev = 0, passSpur = -400, topSpur = -400;
  std::vector<double> tones;
  for (int i = 0; i <= 40; ++i) tones.push_back(20 * std::pow(passEnd / 20, i / 40.0));
  for (double f = passEnd + 250; f < nyquist - 50; f += 250) tones.push_back(f);
  for (double hz : tones) {
    Result r = measure(hz, voices, host);
    std::printf("%10.1f %+9.4f %10.1f %10.1f\n", hz, r.gainDb, r.spurDb, r.spurHz);
    if (hz <= passEnd * 1.0001) {
      passDev = std::fmax(passDev, std::fabs(r.gainDb));
      passSpur = std::fmax(passSpur, r.spurDb);
    } else {
      topSpur = std::fmax(topSpur, r.spurDb);
    }
  }
  std::printf("pass band to %.0f Hz: within %.4f dB; worst other component %.1f dBFS\n", passEnd,
              passDev, passSpur);
  std::printf("tones above it, to %.0f Hz: worst other component %.1f dBFS\n", nyquist, topSpur);

  // A minute of two tones, timed.
  std::vector<int16_t> minute(size_t(inRate * 60) * 2);
  for (size_t i = 0; i < minute.size() / 2; ++i) {
    double t = double(i) / inRate;
    minute[2 * i] = int16_t(12000 * std::sin(2 * M_PI * 440 * t));
    minute[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 5000 * t));
  }
  double start = cpuSeconds();
  std::vector<int16_t> out = resample(minute, voices, host);
  std::printf("a minute of stereo: %.3f s cpu, %zu frames out\n", cpuSeconds() - start,
              out.size() / 2);
  return 0;
}
