// Each vector kernel set against the plain loops on the same inputs: runs of odd lengths (a
// group's last frames), steps forwards, backwards, standing and over four bytes (the 16-byte
// loads and the gathers), runs ending next to the end of memory. The sums and the samples must
// be the same to the bit, and nothing past the run may change. The chip's own tests run only the
// set this machine chooses; this runs every set the processor has.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "machine/gf1/gf1_mix_kernels.h"

namespace kv::test {
namespace {

using gf1::MemoryBytes;

struct RunCase {
  const char* what;
  int32_t position;  // 20.9 fixed point
  int32_t step;
  size_t frames;
};

constexpr int32_t at(uint32_t address, int32_t fraction = 0) {
  return static_cast<int32_t>(address << 9) | fraction;
}
// A run of `frames` frames by `step` whose last frame's address leaves the 4 bytes the widest
// kernels read before the end of memory.
constexpr int32_t endingAtTheTop(int32_t step, size_t frames) {
  return at(MemoryBytes - 4, 0x1F0) - step * static_cast<int32_t>(frames - 1);
}

constexpr RunCase Runs[] = {
    {"one frame", at(0x1000, 5), 512, 1},
    {"under a byte a frame, odd length", at(0x1000, 77), 300, 37},
    {"a whole group and three", at(0x2000), 3 * 512 + 17, 19},
    {"four bytes a frame, the widest 16-byte-load step", at(0x3000, 1), 4 * 512, 33},
    {"just over four bytes a frame (gathers)", at(0x3000), 4 * 512 + 1, 45},
    {"backwards", at(0x8000, 300), -700, 41},
    {"standing", at(0x4000, 256), 0, 23},
    {"a whole block", at(0x5000), 1234, 512},
    {"a whole block less one", at(0x5000, 3), 999, 511},
    {"ending at the top, small step", endingAtTheTop(200, 29), 200, 29},
    {"ending at the top, four bytes a frame", endingAtTheTop(4 * 512, 17), 4 * 512, 17},
    {"ending at the top, long steps", endingAtTheTop(9000, 50), 9000, 50},
    {"backwards from the top", at(MemoryBytes - 4, 100), -513, 63},
};

// Gains (already times 256, as the mixer passes them) of three voices mixed one after another:
// loud enough together to go past both rails on some frames.
constexpr double Gains[][2] = {{16744448.0 * 256, 2097152.0 * 256},
                               {65536.0 * 256, 8372224.0 * 256},
                               {16744448.0 * 256, 16744448.0 * 256}};

constexpr size_t Spare = 24;  // sums and samples past the run, which must stay as they are

struct Mixed {
  std::vector<double> left, right;
  std::vector<int16_t> stereo;
};

Mixed mixWith(const MixKernels& kernels, const std::vector<int8_t>& memory, const RunCase& run) {
  Mixed out{std::vector<double>(run.frames + Spare, -7.0),
            std::vector<double>(run.frames + Spare, -7.0),
            std::vector<int16_t>(2 * (run.frames + Spare), 0x5555)};
  kernels.startSums(out.left.data(), out.right.data(), run.frames, 3e9, -5e9);
  for (const auto& gain : Gains)
    kernels.mixBytes(memory.data(), run.position, run.step, gain[0], gain[1], out.left.data(),
                     out.right.data(), run.frames);
  kernels.sumsToSamples(out.left.data(), out.right.data(), out.stereo.data(), run.frames);
  return out;
}

class VectorKernels : public ::testing::TestWithParam<MixKernelSet> {};

TEST_P(VectorKernels, GiveThePlainLoopsSumsAndSamples) {
  const MixKernels* vector = vectorMixKernels(GetParam());
  if (vector == nullptr)
    GTEST_SKIP() << "this processor lacks the set's instructions (or KV_VECTORS keeps to "
                    "narrower ones)";
  // Exactly the card's memory, so that a read past its end is a fault the sanitizer sees.
  std::vector<int8_t> memory(MemoryBytes);
  std::mt19937 rng(7);
  for (int8_t& byte : memory) byte = static_cast<int8_t>(rng());
  for (const RunCase& run : Runs) {
    SCOPED_TRACE(run.what);
    const Mixed want = mixWith(PlainMixKernels, memory, run);
    const Mixed got = mixWith(*vector, memory, run);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.stereo, want.stereo);
  }
}

INSTANTIATE_TEST_SUITE_P(, VectorKernels,
                         ::testing::Values(MixKernelSet::Avx2, MixKernelSet::Avx512),
                         [](const auto& set) {
                           return set.param == MixKernelSet::Avx2 ? "Avx2" : "Avx512";
                         });

}  // namespace
}  // namespace kv::test
