// A player on a test PC: a synthetic module built in DOS memory, the frequency table filled as the
// card set-up fills it, and helpers that drive the real timer service tick by tick.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "card/card_tables.h"
#include "machine/bare_pc.h"
#include "player/player.h"

namespace kv::test {

struct TestCell {
  uint8_t sample = 0;
  uint16_t period = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct TestSample {
  uint32_t address = 0;
  uint16_t length = 0;
  uint16_t volume = 0;
  uint16_t finetune = 0;
  uint16_t loopStart = 0;
  uint16_t loopLength = 0;
};

class PlayerRig {
 public:
  PlayerRig() {
    pc.dos.resize(pc.dos.programSegment(), 0x1000);  // free memory for the pattern block
    for (int p = FirstTabledPeriod; p <= LastTabledPeriod; ++p)
      player.FrequencyTable[p] = frequencyForPeriod(p);
  }

  // A song of `patterns` empty patterns played in `order`.
  void song(int channels, int patterns, std::vector<uint8_t> order) {
    Module& m = player.module;
    m.ChannelCount = static_cast<uint16_t>(channels);
    m.MasterVolume = channels == 4 ? 64 : channels == 6 ? 48 : 32;
    m.PatternBytes = static_cast<uint32_t>(patterns * channels * PatternRows * CellBytes);
    auto segment = pc.dos.allocate(static_cast<uint16_t>(m.PatternBytes / ParagraphBytes));
    ASSERT_TRUE(segment);
    m.PatternMemory = *segment;
    std::fill_n(pc.dos.memory(*segment), m.PatternBytes, 0);
    m.SongLength = static_cast<uint8_t>(order.size());
    std::copy(order.begin(), order.end(), m.OrderTable.begin());
  }

  void cell(int pattern, int row, int channel, TestCell c) {
    int channels = player.module.ChannelCount;
    uint8_t* b = pc.dos.memory(player.module.PatternMemory) +
                 (pattern * channels * PatternRows + row * channels + channel) * CellBytes;
    b[0] = static_cast<uint8_t>((c.sample & 0xF0) | (c.period >> 8 & 0x0F));
    b[1] = static_cast<uint8_t>(c.period);
    b[2] = static_cast<uint8_t>((c.sample & 0x0F) << 4 | c.effect);
    b[3] = c.param;
  }

  void sample(int number, TestSample s) {
    SampleInfo& info = player.samples;
    int i = number - 1;
    info.CardAddress[i] = s.address;
    info.Length[i] = s.length;
    info.Volume[i] = s.volume;
    info.Finetune[i] = s.finetune;
    info.LoopStart[i] = s.loopStart;
    info.LoopLength[i] = s.loopLength;
  }

  void start() {
    resetPlayer(player);
    startPlayer(player, pc);
  }

  // Runs interrupts up to and including the next tick; the tick's row or effect work is then done
  // and its voice update phases are still to come. Returns the interrupts it took.
  int nextTick() {
    for (int n = 1; n <= 200; ++n) {
      pc.timerInterrupt();
      if (player.state.phaseCounter == 0) return n;
    }
    ADD_FAILURE() << "no tick within 200 interrupts";
    return 0;
  }
  // The tick's voice update phases (the interrupts up to the restart phase).
  void finishPhases() {
    while (player.state.phaseCounter < RestartPhase) pc.timerInterrupt();
  }

  ChannelState& channel(int i) { return player.channels[i]; }
  PlayerState& state() { return player.state; }

  BarePc machine;
  Pc& pc = machine.pc;
  PlayerData player;
};

// The card accesses made while `run` runs, recorded at the card's ports.
template <typename Run>
std::vector<IoRecord> recordCard(PlayerRig& rig, Run run) {
  std::vector<IoRecord> records;
  uint16_t base = rig.player.GusPort;
  rig.pc.bus.setTracer([&](IoAccess a, uint16_t port, uint16_t value) {
    if ((port >= base && port <= base + 0x0F) || (port >= base + 0x100 && port <= base + 0x10F))
      records.push_back({a, port, value});
  });
  run();
  rig.pc.bus.setTracer({});
  return records;
}

}  // namespace kv::test
