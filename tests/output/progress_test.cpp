// The progress line of a recording: frames, time and speed against real time.
#include "output/progress.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Progress, FramesTimeAndSpeedAgainstRealTime) {
  EXPECT_EQ(progressText("out.mp4", 700, 1400, 2.5, 70),
            "out.mp4: frame 700 of 1400 (50%), 0:02, 4.0x real time");
  EXPECT_EQ(progressText("out.mp4", 8400, 0, 61.0, 70),
            "out.mp4: frame 8400, 1:01, 2.0x real time");
  EXPECT_EQ(progressText("v.mkv", 0, 10, 0.0, 70),
            "v.mkv: frame 0 of 10 (0%), 0:00, 0.0x real time");
}

}  // namespace
}  // namespace kv
