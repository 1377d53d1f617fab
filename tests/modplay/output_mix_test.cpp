// The output's stereo separation and gain: the rule on a few frames, and the vector loop beside
// the plain one on frames that reach both rails.
#include "modplay/output_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kv::modplay {
namespace {

// The output's stereo separation and gain, frame by frame, and the samples they saturate.
TEST(MixOutput, SeparationGainAndClipping) {
  struct Case {
    double gainDb;
    int stereo;
    std::vector<int16_t> in, out;
    uint64_t clipped;
  };
  const double twice = 20 * std::log10(2.0);
  for (const Case& c : std::vector<Case>{
           {0, 100, {1000, -200, 32767, -32768}, {1000, -200, 32767, -32768}, 0},
           {0, 0, {1000, -200, 32767, -32768}, {400, 400, 0, 0}, 0},  // mono; -0.5 rounds up
           {0, 50, {1000, -200}, {700, 100}, 0},                      // 3 to 1
           {twice, 100, {1000, -200, 20000, -20000}, {2000, -400, 32767, -32768}, 2},
           {-twice, 100, {1000, -201}, {500, -100}, 0},  // rounded to nearest, halves up
       }) {
    SCOPED_TRACE(testing::Message() << c.gainDb << " dB, " << c.stereo << "%");
    std::vector<int16_t> frames = c.in;
    EXPECT_EQ(mixOutput(frames.data(), frames.size() / 2, c.gainDb, c.stereo), c.clipped);
    EXPECT_EQ(frames, c.out);
  }
}

// The vector loop's samples and count are the plain loop's: every share the options give, odd
// frame counts (a tail shorter than a vector step), and samples at and near both rails.
TEST(MixOutput, VectorLoopGivesThePlainLoopsSamples) {
  const MixShares vector = vectorMixShares();
  if (!vector) GTEST_SKIP() << "no vector loop on this machine (or KV_VECTORS=basic)";
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<int16_t> frames(2 * 1003);
  for (size_t i = 0; i < frames.size(); ++i)
    frames[i] = i % 7 == 0 ? int16_t(i % 2 ? 32767 : -32768) : int16_t(sample(random));
  for (double gainDb : {-12.0, 0.0, 4.0, 40.0})
    for (int stereo : {0, 50, 100})
      for (size_t count : {size_t{0}, size_t{5}, size_t{8}, size_t{1003}}) {
        SCOPED_TRACE(testing::Message() << gainDb << " dB, " << stereo << "%, " << count);
        const OutputShares shares = outputShares(gainDb, stereo);
        std::vector<int16_t> plain = frames, wide = frames;
        EXPECT_EQ(vector(wide.data(), count, shares), mixSharesPlain(plain.data(), count, shares));
        EXPECT_EQ(wide, plain);
      }
}

}  // namespace
}  // namespace kv::modplay
