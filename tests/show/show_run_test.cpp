// The whole program run in-process without a card: frames of the show at the ends of its drops
// and slides, checked against the composition worked out from the assets.
#include <gtest/gtest.h>

#include <map>

#include "control/startup.h"
#include "show_rig.h"

namespace kv::test {
namespace {

// Frames at which the show has just finished: the first drop (182 frames) and its hold (140)
// come before cycle 0; each cycle is a slide (198), a hold, a drop and a hold (660 frames).
constexpr uint64_t slideEnd(int cycle) {
  return 322 + 660 * static_cast<uint64_t>(cycle) + 198;
}
constexpr uint64_t dropEnd(int cycle) {
  return slideEnd(cycle) + 140 + 182;
}

// Runs the show until Esc after frame `last`, calling check(frame, frameBuffer) for each frame.
void runShowUntil(uint64_t last, const std::function<void(uint64_t, const Vga&)>& check) {
  ShowRig rig;
  rig.frames.onFrame = check;
  rig.frames.escapeAfter = last;
  try {
    runProgram(*rig.program);
    FAIL() << "the program returned";
  } catch (const ProgramExit& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(rig.pc.vga.retraceCount(), last);
}

TEST(ShowRun, TheFirstTwoCyclesFrameByFrameAtTheirTurningPoints) {
  const StripImage strip0 = shiftedStrip(0), strip1 = shiftedStrip(1);
  const PageBuffer page0 = expectedPage(0, 0, true), page1 = expectedPage(1, 1, false);
  std::map<uint64_t, bool> checked;
  runShowUntil(slideEnd(1), [&](uint64_t frame, const Vga& vga) {
    const auto& fb = vga.frameBuffer;
    const PageBuffer empty{};
    switch (frame) {
      case 1:  // the first drop at height 0: the empty screen
        checked[frame] = sameColumns(fb, empty, 0, 320);
        break;
      case 182:  // strip 1 landed at the left edge
        checked[frame] = stripAt(fb, strip1, 0) && sameColumns(fb, empty, 64, 320);
        break;
      case slideEnd(0):  // picture 0 with page 0 uncovered, strip 1 on the right
        checked[frame] = sameColumns(fb, page0, 0, 256) && stripAt(fb, strip1, 256);
        break;
      case dropEnd(0):  // strip 0 has pushed strip 1 out at the right edge
        checked[frame] = sameColumns(fb, page0, 0, 256) && stripAt(fb, strip0, 256);
        break;
      case slideEnd(1):  // picture 1 with page 1 on the right, strip 0 at the left edge
        checked[frame] = sameColumns(fb, page1, 64, 320) && stripAt(fb, strip0, 0);
        break;
    }
  });
  const std::map<uint64_t, bool> expected = {
      {1, true}, {182, true}, {520, true}, {842, true}, {1180, true}};
  EXPECT_EQ(checked, expected);
}

TEST(ShowRun, PicturesAndPagesPairUpAgainAfterThirtyCycles) {
  std::map<int, bool> cycles;
  runShowUntil(slideEnd(30), [&](uint64_t frame, const Vga& vga) {
    if (frame < slideEnd(0) || (frame - slideEnd(0)) % 660 != 0) return;
    const int cycle = static_cast<int>((frame - slideEnd(0)) / 660);
    const bool left = cycle % 2 == 0;
    const PageBuffer page = expectedPage(cycle % 3, cycle % 10, left);
    cycles[cycle] = sameColumns(vga.frameBuffer, page, left ? 0 : 64, left ? 256 : 320) &&
                    stripAt(vga.frameBuffer, shiftedStrip(left ? 1 : 0), left ? 256 : 0);
  });
  ASSERT_EQ(cycles.size(), 31u);
  for (const auto& [cycle, ok] : cycles) EXPECT_TRUE(ok) << "cycle " << cycle;
}

}  // namespace
}  // namespace kv::test
