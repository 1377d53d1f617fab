// Sound in lockstep with the frames: after n retraces exactly floor(n * 48000 / 70) host frames
// have gone, so ten seconds of frames carry ten seconds of sound and nothing drifts.
#include <gtest/gtest.h>

#include "host/host.h"

namespace kv {
namespace {

TEST(LockstepAudio, EveryRetraceCarriesItsShareAndTheRemainderIsNeverLost) {
  LockstepAudio lockstep;
  uint64_t total = 0;
  for (uint64_t n = 1; n <= 10 * FramesPerSecond; ++n) {
    size_t frames = lockstep.framesForRetrace();
    EXPECT_TRUE(frames == 685 || frames == 686) << "retrace " << n << ": " << frames;
    total += frames;
    ASSERT_EQ(total, n * HostAudioRateHz / FramesPerSecond) << "after retrace " << n;
  }
  EXPECT_EQ(total, 10u * HostAudioRateHz);
}

}  // namespace
}  // namespace kv
