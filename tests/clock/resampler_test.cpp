// The resampler against libsoxr's own 16-bit path fed in one piece: the same bytes, including
// where the filter overshoots both rails and must saturate, whatever the pieces it is fed in.
#include "clock/resampler.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cstdint>
#include <vector>

#include "machine/gf1/gf1_registers.h"

namespace kv {
namespace {

TEST(Resampler, GivesLibsoxrsOwn16BitOutput) {
  // Full-scale square waves (their ringing clips), then quiet noise, left and right apart.
  constexpr size_t Frames = 40000;
  std::vector<int16_t> in(Frames * 2);
  uint32_t seed = 12345;
  for (size_t f = 0; f < Frames; ++f) {
    seed = seed * 1664525u + 1013904223u;
    bool loud = f < Frames / 2;
    in[2 * f] = loud ? ((f / 37) % 2 ? INT16_MAX : INT16_MIN) : static_cast<int16_t>(seed >> 22);
    in[2 * f + 1] = loud ? ((f / 11) % 2 ? INT16_MIN : INT16_MAX) : static_cast<int16_t>(seed >> 16);
  }
  constexpr uint32_t Voices = 14;  // 44,100 Hz
  Resampler resampler(48000);
  std::vector<int16_t> out;
  for (size_t done = 0, piece = 1; done < Frames; piece = piece * 3 % 5000 + 1) {
    size_t n = std::min(piece, Frames - done);
    ASSERT_TRUE(resampler.process(Voices, in.data() + 2 * done, n)) << resampler.error();
    done += n;
    std::vector<int16_t> got(resampler.waiting() * 2);
    resampler.take(got.data(), got.size() / 2);
    out.insert(out.end(), got.begin(), got.end());
  }
  resampler.finish();
  std::vector<int16_t> rest(resampler.waiting() * 2);
  resampler.take(rest.data(), rest.size() / 2);
  out.insert(out.end(), rest.begin(), rest.end());

  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::vector<int16_t> whole(Frames * 4);
  size_t used = 0, made = 0;
  soxr_error_t error = soxr_oneshot(double(gf1::FrameClockHz) / Voices, 48000, 2, in.data(),
                                    Frames, &used, whole.data(), Frames * 2, &made, &io, &quality,
                                    &runtime);
  ASSERT_EQ(error, nullptr);
  whole.resize(made * 2);
  int rails = 0;
  for (int16_t s : whole) rails += s == INT16_MAX || s == INT16_MIN;
  ASSERT_GT(rails, 1000);  // the fixture does clip
  EXPECT_EQ(out.size(), whole.size());
  EXPECT_TRUE(out == whole);
}

}  // namespace
}  // namespace kv
