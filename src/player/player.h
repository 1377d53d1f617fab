// The player's entry points: reset, start and stop, and the timer interrupt service; below them
// the steps the timer service runs, exposed for tests and tools.
#pragma once
#include "data/channel_state.h"
#include "machine/pc.h"
#include "player/cell.h"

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

// The accumulator step for ticks of 2.5 / tempo seconds in whole 1/48000 s (rounded down, as
// libopenmpt counts them at 48 kHz, so that songs end where its do) at the timer's real
// interrupt rate (PitClockHz / TimerDivisor, about 1000.15 Hz), rounded to nearest: on average
// exact to about one part in 10^8.
constexpr uint32_t TickSamplesHz = 48000;
constexpr uint32_t exactTempoStep(uint32_t tempo) {
  uint64_t tickSamples = uint64_t{TickSamplesHz} * 5 / (2 * tempo);
  uint64_t numerator = (uint64_t{TickSamplesHz} * TimerDivisor) << 32;
  uint64_t denominator = tickSamples * PitClockHz;
  return static_cast<uint32_t>((numerator + denominator / 2) / denominator);
}
// The tempo ProTracker starts with.
constexpr uint32_t StartTempo = 125;

// Row processing: a row tick reads the next row, an effect tick runs the effects' tick parts.
// Neither touches the card; the pattern memory is read through the PC's DOS memory.
void processRowTick(PlayerData& player, Pc& pc);
void processEffectTick(PlayerData& player);

// The voice update phases, four and five interrupts after a tick.
void runRampDownPhase(PlayerData& player, Pc& pc);
void runRestartPhase(PlayerData& player, Pc& pc);

// The row part and the tick part of a channel's current effect (effectNumber, decoded as
// player/cell.h has it), from the tables of the player's profile (effects.cpp).
void rowEffect(PlayerData& player, ChannelState& channel);
void tickEffect(PlayerData& player, ChannelState& channel);
// The complete profile's reading of the module's commands, from its signature and its patterns,
// as libopenmpt reads MOD files: set at start (conventions.cpp).
void readModuleConventions(PlayerData& player, Pc& pc);

// What a cell's effect does before the cell's note is taken (the complete profile's E5y).
void effectBeforeNote(PlayerData& player, ChannelState& channel, Effect effect);

// The volume a channel sounds with on this tick: its own, moved by the tremolo.
inline uint16_t soundingVolume(const ChannelState& channel) {
  int volume = int(channel.volume) + channel.volumeOffset;
  return static_cast<uint16_t>(volume < 0 ? 0 : volume > LoudestVolume ? LoudestVolume : volume);
}

// The card frequency of a period; periods beyond the table (none arise from a module) give 0.
inline uint16_t frequencyOf(const PlayerData& player, uint32_t period) {
  return period < player.FrequencyTable.size() ? player.FrequencyTable[period] : 0;
}

// The channels the player drives: ChannelCount, held to the eight records.
inline int activeChannels(const PlayerData& player) {
  return player.module.ChannelCount < MaxChannels ? player.module.ChannelCount : MaxChannels;
}

}  // namespace kv
