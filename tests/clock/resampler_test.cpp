// The resampler: its output against the filter worked out directly in double precision, the same
// bytes whatever pieces it is fed in (clipping included) and with every vector width, one
// channel as its half of the stereo, its length through a change of rate, the pass band and the
// images of tones at the card's two common rates, and rates it cannot filter.
#include "clock/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "machine/gf1/gf1_registers.h"

namespace kv {
namespace {

constexpr uint32_t Host = 48000;

// The card's rate with `voices` active voices.
RateHz card(uint32_t voices) {
  return {gf1::FrameClockHz, voices};
}

std::vector<int16_t> resampleAll(Resampler& resampler, const std::vector<int16_t>& in) {
  EXPECT_TRUE(resampler.process(in.data(), in.size() / 2)) << resampler.error();
  resampler.finish();
  std::vector<int16_t> out(resampler.waiting() * 2);
  resampler.take(out.data(), out.size() / 2);
  return out;
}

// Full-scale square waves (their ringing clips), then quiet noise, left and right apart.
std::vector<int16_t> squaresThenNoise(size_t frames) {
  std::vector<int16_t> in(frames * 2);
  uint32_t seed = 12345;
  for (size_t f = 0; f < frames; ++f) {
    seed = seed * 1664525u + 1013904223u;
    bool loud = f < frames / 2;
    in[2 * f] = loud ? ((f / 37) % 2 ? INT16_MAX : INT16_MIN) : static_cast<int16_t>(seed >> 22);
    in[2 * f + 1] =
        loud ? ((f / 11) % 2 ? INT16_MIN : INT16_MAX) : static_cast<int16_t>(seed >> 16);
  }
  return in;
}

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; term > 1e-18 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Host frame j, channel c, worked out from its definition: a Kaiser-windowed sinc (beta 9.2,
// 64 taps) cut off at the lower rate's Nyquist frequency, centred j x card / host card frames
// in, its taps summing to one.
double directSample(const std::vector<int16_t>& in, double cardRate, double host, size_t j, int c) {
  constexpr int Taps = 64;
  double t = double(j) * cardRate / host, scale = std::min(1.0, host / cardRate);
  auto q = static_cast<long>(std::floor(t));
  double weighted = 0, weights = 0;
  for (int i = 0; i < Taps; ++i) {
    long frame = q - (Taps / 2 - 1) + i;
    double x = double(frame) - t, u = x / (Taps / 2);
    double sinc = x == 0 ? 1 : std::sin(M_PI * scale * x) / (M_PI * scale * x);
    double w = sinc * besselI0(9.2 * std::sqrt(std::max(0.0, 1 - u * u))) / besselI0(9.2);
    double sample = frame >= 0 && size_t(frame) < in.size() / 2 ? in[2 * size_t(frame) + c] : 0;
    weighted += w * sample;
    weights += w;
  }
  return weighted / weights;
}

TEST(Resampler, GivesTheFilterWorkedOutDirectly) {
  std::vector<int16_t> in = squaresThenNoise(6000);
  struct Case {
    uint32_t voices, host;
  };
  // Up from the card's common rates and its lowest; 19 voices to 44.1 kHz, 19 phases (a group of
  // sixteen made at once, three one by one); down to half of 44.1 kHz.
  for (Case rates :
       {Case{14, Host}, Case{20, Host}, Case{32, Host}, Case{19, 44100}, Case{14, 22050}}) {
    SCOPED_TRACE(testing::Message() << rates.voices << " voices to " << rates.host << " Hz");
    double cardRate = double(gf1::FrameClockHz) / rates.voices;
    Resampler resampler(2, card(rates.voices), rates.host);
    std::vector<int16_t> out = resampleAll(resampler, in);
    // Every host frame before the input's end, none after it.
    EXPECT_EQ(out.size() / 2, size_t(std::ceil(6000 * rates.host / cardRate - 1e-9)));
    double worst = 0, squares = 0;
    size_t count = 0;
    for (size_t j = 0; j < out.size() / 2; j += 7)
      for (int c = 0; c < 2; ++c) {
        double want = std::clamp(directSample(in, cardRate, rates.host, j, c), -32768.0, 32767.0);
        double error = std::fabs(out[2 * j + size_t(c)] - want);
        worst = std::max(worst, error);
        squares += error * error;
        ++count;
      }
    // The output's own rounding, plus the taps' (most in 17 bits, a half of 2^-17 each at most,
    // on this full-scale input): a few steps at worst, and well under one on average.
    EXPECT_LE(worst, 4.0);
    EXPECT_LE(std::sqrt(squares / double(count)), 0.6);
  }
}

// Each vector width the machine has (the wide one makes sixteen frames at once, a group split
// where a piece ends), whatever the pieces: 20 voices (1,600 phases) and 14 (160) to 48 kHz.
TEST(Resampler, GivesTheSameBytesWhateverThePiecesAndVectors) {
  constexpr size_t Frames = 40000;
  std::vector<int16_t> in = squaresThenNoise(Frames);
  const VectorFeatures machine = vectorFeatures();
  std::vector<VectorFeatures> widths = {{}, {.widest = VectorWidth::Avx2}};
  if (machine.avx512WordDots) widths.push_back(machine);
  for (uint32_t voices : {20u, 14u}) {
    Resampler whole(2, card(voices), Host, {});
    std::vector<int16_t> once = resampleAll(whole, in);
    int rails = 0;
    for (int16_t s : once) rails += s == INT16_MAX || s == INT16_MIN;
    ASSERT_GT(rails, 1000);  // the fixture does clip
    for (const VectorFeatures& vectors : widths) {
      if (vectors.widest > machine.widest) continue;
      // One frame at a time, no frame is made sixteen at once; in growing pieces, most are.
      for (bool single : {true, false}) {
        SCOPED_TRACE(testing::Message() << voices << " voices, width " << int(vectors.widest)
                                        << (single ? ", one frame at a time" : ", pieces"));
        Resampler resampler(2, card(voices), Host, vectors);
        std::vector<int16_t> out;
        auto takeAll = [&] {
          std::vector<int16_t> got(resampler.waiting() * 2);
          resampler.take(got.data(), got.size() / 2);
          out.insert(out.end(), got.begin(), got.end());
        };
        for (size_t done = 0, piece = 1; done < Frames; piece = single ? 1 : piece * 3 % 5000 + 1) {
          size_t n = std::min(piece, Frames - done);
          ASSERT_TRUE(resampler.process(in.data() + 2 * done, n));
          done += n;
          takeAll();
        }
        resampler.finish();
        takeAll();
        EXPECT_TRUE(out == once);
      }
    }
  }
}

// One channel alone gives that channel of the stereo output, whatever the pieces, through a
// change of rate.
TEST(Resampler, OneChannelGivesItsHalfOfTheStereo) {
  std::vector<int16_t> in = squaresThenNoise(20000), left(20000);
  for (size_t f = 0; f < left.size(); ++f) left[f] = in[2 * f];
  auto run = [&](uint32_t channels, size_t piece) {
    Resampler resampler(channels, card(20), Host);
    std::vector<int16_t> out;
    auto takeAll = [&] {
      size_t at = out.size();
      out.resize(at + resampler.waiting() * channels);
      resampler.take(out.data() + at, resampler.waiting());
    };
    for (size_t done = 0; done < 20000; done += piece) {
      if (done == 9000) resampler.setInputRate(card(14));
      EXPECT_TRUE(
          resampler.process((channels == 2 ? in.data() : left.data()) + channels * done, piece));
      takeAll();
    }
    resampler.finish();
    takeAll();
    return out;
  };
  std::vector<int16_t> stereo = run(2, 1000);
  for (size_t piece : {1u, 1000u}) {
    std::vector<int16_t> mono = run(1, piece);
    ASSERT_EQ(mono.size() * 2, stereo.size());
    for (size_t f = 0; f < mono.size(); ++f)
      ASSERT_EQ(mono[f], stereo[2 * f]) << "frame " << f << ", pieces of " << piece;
  }
}

// A new input rate drains the old one: each part gives every output frame of its own length.
TEST(Resampler, ARateChangeKeepsEachPartsLength) {
  std::vector<int16_t> in = squaresThenNoise(4410);
  Resampler resampler(2, card(14), Host);
  ASSERT_TRUE(resampler.process(in.data(), 4410));
  EXPECT_NEAR(resampler.delayFrames(), 32 * 48000 / 44100.0, 2);  // half the taps
  resampler.setInputRate(card(20));
  resampler.setInputRate({30870});  // the same rate, written otherwise: nothing drained
  ASSERT_TRUE(resampler.process(in.data(), 3087));
  resampler.finish();
  EXPECT_EQ(resampler.waiting(), 4800u + 4800u);
  EXPECT_EQ(resampler.delayFrames(), 0.0);
}

// inputFor() is the input that makes the frames asked for wait, once the first frame is in: that
// many more frames one at a time, and the last of them makes them, for each vector width.
TEST(Resampler, InputForIsExact) {
  std::vector<int16_t> in = squaresThenNoise(6000);
  const VectorFeatures machine = vectorFeatures();
  for (const VectorFeatures& vectors : {VectorFeatures{}, machine}) {
    Resampler resampler(2, card(19), 44100, vectors);
    EXPECT_EQ(resampler.inputFor(0), 0u);
    EXPECT_EQ(resampler.inputFor(1), 1u);  // before the first frame
    ASSERT_TRUE(resampler.process(in.data(), 1));
    size_t at = 1;
    for (size_t more : {1u, 17u, 300u, 1u, 2000u}) {
      const size_t wanted = resampler.waiting() + more;
      size_t need = resampler.inputFor(wanted);
      ASSERT_GE(need, 1u);
      for (size_t i = 0; i < need; ++i) {
        EXPECT_LT(resampler.waiting(), wanted) << "after " << i << " of " << need;
        ASSERT_TRUE(resampler.process(in.data() + 2 * at++, 1));
      }
      EXPECT_GE(resampler.waiting(), wanted);
      EXPECT_EQ(resampler.inputFor(wanted), 0u);
    }
  }
}

// Tones at -1 dBFS: the gain in the pass band (to 90.7% of the card's Nyquist frequency) within
// 0.1 dB, and every image and alias of the tone at or under -96 dBFS.
TEST(Resampler, PassBandIsFlatAndImagesAreBelowSixteenBits) {
  struct Case {
    uint32_t voices;
    double hz;
  };
  for (Case tone : {Case{20, 997}, Case{20, 7001}, Case{20, 13999}, Case{14, 1001}, Case{14, 12007},
                    Case{14, 19997}}) {
    SCOPED_TRACE(testing::Message() << tone.voices << " voices, " << tone.hz << " Hz");
    double cardRate = double(gf1::FrameClockHz) / tone.voices;
    double amplitude = 32768 * std::pow(10, -1 / 20.0);
    constexpr size_t Window = 16384, Skip = 256;
    size_t frames = size_t((Window + 2 * Skip) * cardRate / Host);
    std::vector<int16_t> in(frames * 2);
    for (size_t i = 0; i < frames; ++i)
      in[2 * i] = in[2 * i + 1] =
          static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * tone.hz * i / cardRate)));
    Resampler resampler(2, card(tone.voices), Host);
    std::vector<int16_t> out = resampleAll(resampler, in);
    ASSERT_GE(out.size() / 2, Window + Skip);
    // The level of one frequency under a Kaiser window (beta 20: side lobes far below 16 bits).
    auto level = [&](double hz) {
      double re = 0, im = 0, sum = 0;
      for (size_t i = 0; i < Window; ++i) {
        double e = 2.0 * double(i) / (Window - 1) - 1;
        double w = besselI0(20 * std::sqrt(std::max(0.0, 1 - e * e)));
        double s = w * out[2 * (Skip + i)];
        re += s * std::cos(2 * M_PI * hz * double(i) / Host);
        im -= s * std::sin(2 * M_PI * hz * double(i) / Host);
        sum += w;
      }
      return 20 * std::log10(2 * std::hypot(re, im) / sum / 32768 + 1e-30);
    };
    EXPECT_NEAR(level(tone.hz) - 20 * std::log10(amplitude / 32768), 0.0, 0.1);
    // Images at k x card rate +- tone, folded into the host's band.
    for (int k = 1; k <= 3; ++k)
      for (double image : {k * cardRate - tone.hz, k * cardRate + tone.hz}) {
        double folded = std::fmod(image, Host);
        if (folded > Host / 2) folded = Host - folded;
        if (std::fabs(folded - tone.hz) < 100) continue;  // on the tone itself
        EXPECT_LE(level(folded), -96.0) << "image at " << folded << " Hz";
      }
  }
}

TEST(Resampler, RatesWithoutAFilterAreAClearError) {
  struct Case {
    uint32_t channels;
    RateHz in;
    uint32_t out;
    const char* error;
  };
  // 7 Hz: more input frames an output frame than the filter steps over; no rate at all.
  for (Case c : {Case{2, card(20), 7, "no filter for 30870 Hz to 7 Hz"},
                 Case{1, card(19), 7, "no filter for 32494.74 Hz to 7 Hz"},
                 Case{2, {0}, 48000, "no filter for 0 Hz to 48000 Hz"},
                 Case{2, card(20), 0, "no filter for 30870 Hz to 0 Hz"}}) {
    Resampler resampler(c.channels, c.in, c.out);
    int16_t frame[2] = {0, 0};
    EXPECT_FALSE(resampler.process(frame, 1));
    EXPECT_NE(resampler.error().find(c.error), std::string::npos) << resampler.error();
  }
  EXPECT_THROW(Resampler(3, card(20), Host), std::invalid_argument);
}

}  // namespace
}  // namespace kv
