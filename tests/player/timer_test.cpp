#include <gtest/gtest.h>

#include <set>

#include "player_rig.h"

namespace kv::test {
namespace {

using enum IoAccess;

std::vector<IoRecord> recordAll(PlayerRig& rig, const std::function<void()>& run) {
  std::vector<IoRecord> records;
  rig.pc.bus.setTracer([&](IoAccess a, uint16_t port, uint16_t value) {
    records.push_back({a, port, value});
  });
  run();
  rig.pc.bus.setTracer({});
  return records;
}

TEST(StartPlayer, ProgramsTheTimerInstallsTheServiceAndSwitchesOutputOn) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  for (auto& ch : rig.player.channels) ch.frequency = ch.volume = 7;
  InterruptHandler bios = rig.pc.vector8();
  resetPlayer(rig.player);
  auto io = recordAll(rig, [&] { startPlayer(rig.player, rig.pc); });
  EXPECT_EQ(io, (std::vector<IoRecord>{{Write8, 0x43, 0x36},
                                       {Write8, 0x40, 0xA9},
                                       {Write8, 0x40, 0x04},
                                       {Write8, 0x220, 0x01}}));
  EXPECT_EQ(rig.pc.pit.divisor(), 1193u);
  EXPECT_EQ(rig.state().savedTimerVector, bios);
  EXPECT_NE(rig.pc.vector8(), bios);
  EXPECT_EQ(rig.state().tempoStep, 0x0CCCCCCCu);
  EXPECT_EQ(rig.state().tempoAccumulator, 0u);
  EXPECT_EQ(rig.state().phaseCounter, 20);
  EXPECT_EQ(rig.state().chainCountdown, 55);
  for (int i = 0; i < MaxChannels; ++i) {
    EXPECT_EQ(rig.channel(i).frequency, i < 4 ? 0 : 7) << i;
    EXPECT_EQ(rig.channel(i).volume, i < 4 ? 0 : 7) << i;
  }
}

TEST(StopPlayer, RestoresTimerAndVectorAndStopsTwentyVoices) {
  PlayerRig rig;
  rig.song(6, 1, {0});
  InterruptHandler bios = rig.pc.vector8();
  rig.start();
  auto io = recordAll(rig, [&] { stopPlayer(rig.player, rig.pc); });
  std::vector<IoRecord> expected = {
      {Write8, 0x220, 0x03}, {Write8, 0x43, 0x36}, {Write8, 0x40, 0x00}, {Write8, 0x40, 0x00}};
  for (int v = 19; v >= 0; --v) {
    expected.insert(expected.end(), {{Write8, 0x322, uint16_t(v)},
                                     {Write8, 0x323, 0x00},
                                     {Write8, 0x325, 0x03},
                                     {Write8, 0x323, 0x0D},
                                     {Write8, 0x325, 0x03}});
  }
  EXPECT_EQ(io, expected);
  EXPECT_EQ(rig.pc.pit.divisor(), 65536u);
  EXPECT_EQ(rig.pc.vector8(), bios);
  uint64_t before = rig.pc.biosTicks();
  rig.pc.timerInterrupt();
  EXPECT_EQ(rig.pc.biosTicks(), before + 1);
}

// What happens at each interrupt after startPlayer: ticks, row ticks, card traffic, chain calls.
struct Schedule {
  std::vector<int> ticks, rowTicks, cardInterrupts, chainInterrupts;
  int highestPhaseCounter = 0;
  std::vector<int> phaseCounterAfterRestart;
};

Schedule observe(PlayerRig& rig, int interrupts) {
  Schedule s;
  int now = 0;
  rig.player.rowObserver = {[](void* ctx, uint16_t, uint8_t, uint16_t) {
                              auto* p = static_cast<std::pair<Schedule*, int*>*>(ctx);
                              p->first->rowTicks.push_back(*p->second);
                            },
                            nullptr};
  std::pair<Schedule*, int*> ctx{&s, &now};
  rig.player.rowObserver.context = &ctx;
  bool card = false;
  uint16_t base = rig.player.GusPort;
  rig.pc.bus.setTracer([&](IoAccess, uint16_t port, uint16_t) {
    if (port >= base && port <= base + 0x10F) card = true;
  });
  for (now = 1; now <= interrupts; ++now) {
    card = false;
    uint64_t bios = rig.pc.biosTicks();
    rig.pc.timerInterrupt();
    if (rig.state().phaseCounter == 0) s.ticks.push_back(now);
    if (card) s.cardInterrupts.push_back(now);
    if (rig.pc.biosTicks() != bios) s.chainInterrupts.push_back(now);
    if (!s.ticks.empty() && now == s.ticks.back() + 5)
      s.phaseCounterAfterRestart.push_back(rig.state().phaseCounter);
    if (!s.ticks.empty())
      s.highestPhaseCounter = std::max<int>(s.highestPhaseCounter, rig.state().phaseCounter);
  }
  rig.pc.bus.setTracer({});
  rig.player.rowObserver = {};
  return s;
}

TEST(TimerService, FirstRowAtInterrupt21ThenTicksEvery20WithPhasesAt4And5) {
  for (int channels : {4, 6, 8}) {
    SCOPED_TRACE(channels);
    PlayerRig rig;
    rig.song(channels, 1, {0});
    rig.start();
    Schedule s = observe(rig, 300);
    std::vector<int> ticks, rowTicks, card;
    for (int t = 21; t <= 300; t += 20) {
      ticks.push_back(t);
      if ((t - 21) % 120 == 0) rowTicks.push_back(t);
      for (int phase : {t + 4, t + 5})
        if (phase <= 300) card.push_back(phase);
    }
    EXPECT_EQ(s.ticks, ticks);
    EXPECT_EQ(s.rowTicks, rowTicks);  // speed 6
    EXPECT_EQ(s.cardInterrupts, card);
    for (int after : s.phaseCounterAfterRestart) EXPECT_EQ(after, 1 << channels);
    // 14 more interrupts until the next tick: never back to 4 or 5, never wrapping.
    EXPECT_EQ(s.highestPhaseCounter, (1 << channels) + 14);
  }
}

// The restart phase leaves the phase counter far from 4 and 5 whatever the channel count: 1 and
// 2 channels (2^channels would come back to them) and more than 15 (it would wrap) included.
TEST(TimerService, PhasesRunOnceAfterEachTickForOneTo32Channels) {
  for (int channels : {1, 2, 3, 16, 32}) {
    SCOPED_TRACE(channels);
    PlayerRig rig;
    rig.song(channels, 1, {0});
    rig.start();
    Schedule s = observe(rig, 300);
    std::vector<int> card;
    for (int t = 21; t <= 300; t += 20)
      for (int phase : {t + 4, t + 5})
        if (phase <= 300) card.push_back(phase);
    EXPECT_EQ(s.cardInterrupts, card);
  }
}

TEST(TimerService, ChainsToTheSavedHandlerEvery55thInterruptWhateverTheTempo) {
  for (uint32_t step : {0x0CCCCCCCu, 0x03126E97u, 0x1A1CAC08u}) {
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.start();
    rig.state().tempoStep = step;
    Schedule s = observe(rig, 170);
    EXPECT_EQ(s.chainInterrupts, (std::vector<int>{55, 110, 165})) << std::hex << step;
  }
}

TEST(TimerService, SendsEndOfInterruptBeforeAnyOtherAccess) {
  PlayerRig rig;
  rig.song(4, 1, {0});
  rig.cell(0, 0, 0, {.sample = 1, .period = 428});
  rig.sample(1, {.length = 100, .volume = 40});
  rig.start();
  for (int n = 1; n <= 60; ++n) {
    auto io = recordAll(rig, [&] { rig.pc.timerInterrupt(); });
    ASSERT_FALSE(io.empty());
    EXPECT_EQ(io.front(), (IoRecord{Write8, 0x20, 0x20})) << n;
  }
}

TEST(TimerService, TempoStepsFromTheSetTempoCommand) {
  struct Case {
    uint8_t param;
    uint32_t step;
  };
  for (Case c : {Case{0x20, 0x03126E97},
                 {0x64, 0x0A3D70A3},
                 {0x7D, 0x0CCCCCCC},
                 {0x7E, 0x0CCCCCCC},
                 {0x7F, 0x0CCCCCCC},
                 {0x80, 0x0D0E5604},
                 {0xFF, 0x1A1CAC08}}) {
    PlayerRig rig;
    rig.song(4, 1, {0});
    rig.cell(0, 0, 2, {.effect = 0xF, .param = c.param});
    rig.start();
    rig.state().tempoAccumulator = 0;
    rig.nextTick();
    EXPECT_EQ(rig.state().tempoStep, c.step) << std::hex << int(c.param);
    EXPECT_EQ(rig.state().speed, 6);
  }
}

}  // namespace
}  // namespace kv::test
