// Which program frame each display refresh shows, on simulated displays: the program's 70 frames
// a second against refreshes at 60, 70, 75, 120 and 144 Hz (and the rates displays really have);
// and the host's loop around it (RefreshPacer) with a program that draws on demand and stalls.
#include "host/sdl/frame_pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kv {
namespace {

constexpr int ProgramRate = 70;

// How many refreshes show each program frame, over `seconds` of refreshes at rateMilliHz,
// starting at `phaseNs` into frame 0. The last frame (perhaps cut short) is left out.
std::vector<int> refreshesPerFrame(int64_t rateMilliHz, int seconds, int64_t phaseNs = 0) {
  std::map<uint64_t, int> counts;
  const int64_t refreshes = rateMilliHz * seconds / 1000;
  uint64_t last = 0;
  for (int64_t k = 0; k < refreshes; ++k) {
    int64_t t = phaseNs + k * NanosecondsPerSecond * 1000 / rateMilliHz;
    last = frameForRefresh(t, ProgramRate);
    ++counts[last];
  }
  std::vector<int> perFrame(last);
  for (uint64_t f = 0; f < last; ++f) perFrame[f] = counts.count(f) ? counts[f] : 0;
  return perFrame;
}

// The host times each refresh from when its present returned: a few milliseconds either way.
TEST(FramePacing, SeventyHertzShowsEveryFrameOnceDespiteTimingNoise) {
  uint64_t previous = 0;
  uint32_t noise = 12345;
  for (int64_t k = 0; k < 70 * 60; ++k) {
    noise = noise * 1103515245u + 12345u;
    const int64_t jitterNs = int64_t(noise >> 8) % 6'000'001 - 3'000'000;  // within 3 ms
    uint64_t shown = frameForRefresh(k * NanosecondsPerSecond / 70 + jitterNs, ProgramRate);
    ASSERT_EQ(shown, uint64_t(k)) << "refresh " << k << " jitter " << jitterNs;
    ASSERT_TRUE(k == 0 || shown == previous + 1);
    previous = shown;
  }
}

TEST(FramePacing, SixtyHertzLeavesOutOneFrameInSevenEvenly) {
  std::vector<int> counts = refreshesPerFrame(60'000, 60);
  std::vector<size_t> left;
  for (size_t f = 0; f < counts.size(); ++f) {
    ASSERT_LE(counts[f], 1) << f;
    if (counts[f] == 0) left.push_back(f);
  }
  ASSERT_FALSE(left.empty());
  EXPECT_LT(left.front(), 7u);
  for (size_t i = 1; i < left.size(); ++i) ASSERT_EQ(left[i] - left[i - 1], 7u) << left[i];
}

// Faster displays: each frame for the whole or next whole number of refreshes per frame, and in
// any second (70 frames) the refreshes add up to the display's rate, so no stretch runs long.
TEST(FramePacing, FasterDisplaysShowEachFrameForOneToThreeRefreshesEvenly) {
  const struct {
    int64_t rateMilliHz;
    int fewest, most;
  } displays[] = {{75'000, 1, 2},  {120'000, 1, 2}, {144'000, 2, 3},
                  {119'880, 1, 2}, {143'981, 2, 3}, {100'000, 1, 2}};
  for (const auto& d : displays) {
    std::vector<int> counts = refreshesPerFrame(d.rateMilliHz, 60);
    for (size_t f = 0; f < counts.size(); ++f) {
      ASSERT_GE(counts[f], d.fewest) << d.rateMilliHz << " frame " << f;
      ASSERT_LE(counts[f], d.most) << d.rateMilliHz << " frame " << f;
    }
    for (size_t f = 0; f + ProgramRate <= counts.size(); f += 7) {
      int64_t sum = 0;
      for (int i = 0; i < ProgramRate; ++i) sum += counts[f + i];
      ASSERT_LE(std::abs(sum * 1000 - d.rateMilliHz), 1000) << d.rateMilliHz << " from " << f;
    }
  }
}

// Displays a little off their nominal rate drift against the program's clock: the frame left out
// (or shown twice) moves, but never two in a row, and hours in no product overflows.
TEST(FramePacing, NearlyNominalRatesAndLongRunsStayEven) {
  std::vector<int> counts = refreshesPerFrame(59'940, 60);
  for (size_t f = 1; f < counts.size(); ++f) ASSERT_FALSE(counts[f] == 0 && counts[f - 1] == 0);
  counts = refreshesPerFrame(70'086, 60);
  for (size_t f = 1; f < counts.size(); ++f) ASSERT_FALSE(counts[f] == 2 && counts[f - 1] == 2);
  const int64_t day = 24LL * 3600 * NanosecondsPerSecond;
  EXPECT_EQ(frameForRefresh(day, ProgramRate), uint64_t(24) * 3600 * ProgramRate);
  EXPECT_EQ(frameForRefresh(-5, ProgramRate), 0u);
}

// The window's loop, simulated: before each refresh the pacer says draw on or show; a refresh
// shows the frame drawn last. `stallAt`: the program takes `stallRefreshes` to draw that frame.
struct ShownFrames {
  std::vector<uint64_t> shown;   // per refresh
  std::vector<int> drawnBefore;  // frames drawn just before each refresh
};
ShownFrames runLoop(int64_t rateMilliHz, int refreshes, int stallAt = -1, int stallRefreshes = 0) {
  RefreshPacer pacer(ProgramRate);
  ShownFrames out;
  const int64_t startNs = 5 * NanosecondsPerSecond;  // any clock
  uint64_t drawn = 0;
  pacer.anchor(startNs, 0);
  for (int k = 0; k < refreshes; ++k) {
    if (k == stallAt) k += stallRefreshes;  // those refreshes showed the old frame
    const int64_t t = startNs + k * NanosecondsPerSecond * 1000 / rateMilliHz;
    int draws = 0;
    while (pacer.drawNext(t, drawn)) {
      ++drawn;
      ++draws;
    }
    out.shown.push_back(drawn);
    out.drawnBefore.push_back(draws);
  }
  return out;
}

TEST(RefreshPacer, ShowsWhatFrameForRefreshChoosesDrawingEachFrameOnce) {
  for (int64_t rate : {60'000, 70'000, 75'000, 120'000, 144'000, 59'940}) {
    ShownFrames run = runLoop(rate, int(rate / 1000) * 20);
    for (size_t k = 0; k < run.shown.size(); ++k) {
      ASSERT_EQ(run.shown[k],
                frameForRefresh(int64_t(k) * NanosecondsPerSecond * 1000 / rate, ProgramRate))
          << rate << " refresh " << k;
      ASSERT_LE(run.drawnBefore[k], 2) << rate << " refresh " << k;  // a 60 Hz skip draws two
    }
  }
}

TEST(RefreshPacer, AfterAStallTheProgramGoesOnWithoutRacingToCatchUp) {
  // A half-second stall at 60 Hz: 35 program frames late.
  ShownFrames run = runLoop(60'000, 1200, 300, 30);
  for (size_t k = 0; k < run.drawnBefore.size(); ++k)
    ASSERT_LE(run.drawnBefore[k], 2) << "refresh " << k;
  // After it, one frame in seven is left out again, evenly.
  std::vector<uint64_t> after(run.shown.begin() + 301, run.shown.end());
  for (size_t i = 1; i < after.size(); ++i) ASSERT_LE(after[i] - after[i - 1], 2u) << i;
  EXPECT_GT(after.back() - after.front(), 1000u);
  // A few frames late is made up (the program's time is kept).
  ShownFrames small = runLoop(70'000, 700, 100, 3);
  EXPECT_EQ(small.shown.back(), 699u);
}

}  // namespace
}  // namespace kv
