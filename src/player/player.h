// The player's entry points: reset, start and stop, and the timer interrupt service; below them
// the steps the timer service runs, exposed for tests and tools.
#pragma once
#include "data/channel_state.h"
#include "machine/pc.h"

namespace kv {

void resetPlayer(PlayerData& player);
void startPlayer(PlayerData& player, Pc& pc);
void stopPlayer(PlayerData& player, Pc& pc);
void timerService(PlayerData& player, Pc& pc);

// Interrupts per second the player counts with, and the first tick rate.
constexpr uint32_t InterruptsPerSecond = 1000;
constexpr uint32_t StartTickRate = 50;
constexpr uint16_t TimerDivisor = 0x04A9;  // 1,193,182 Hz / 1193: about 1000.15 Hz
constexpr uint16_t ChainInterval = 55;     // interrupts between calls of the system's handler
constexpr uint16_t PhaseCounterAtStart = 20;
constexpr uint16_t RampDownPhase = 4;
constexpr uint16_t RestartPhase = 5;

// The 32-bit accumulator step for `rate` ticks a second at 1000 interrupts a second, rounded down,
// as two 16-bit divisions (high word, then the remainder's low word).
constexpr uint32_t tempoStepForRate(uint32_t rate) {
  uint32_t high = rate * 65536u / InterruptsPerSecond;
  uint32_t remainder = rate * 65536u % InterruptsPerSecond;
  uint32_t low = remainder * 65536u / InterruptsPerSecond;
  return high << 16 | low;
}

// Row processing: a row tick reads the next row, an effect tick runs the effects' tick parts.
// Neither touches the card; the pattern memory is read through the PC's DOS memory.
void processRowTick(PlayerData& player, Pc& pc);
void processEffectTick(PlayerData& player);

// The voice update phases, four and five interrupts after a tick.
void runRampDownPhase(PlayerData& player, Pc& pc);
void runRestartPhase(PlayerData& player, Pc& pc);

// The row part and the tick part of a channel's current effect command.
void rowEffect(PlayerData& player, ChannelState& channel);
void tickEffect(PlayerData& player, ChannelState& channel);

// The card frequency of a period; periods beyond the table (none arise from a module) give 0.
inline uint16_t frequencyOf(const PlayerData& player, uint32_t period) {
  return period < player.FrequencyTable.size() ? player.FrequencyTable[period] : 0;
}

// The channels the player drives: ChannelCount, held to the eight records.
inline int activeChannels(const PlayerData& player) {
  return player.module.ChannelCount < MaxChannels ? player.module.ChannelCount : MaxChannels;
}

}  // namespace kv
