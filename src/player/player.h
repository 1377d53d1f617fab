// The player's entry points: reset, start and stop, and the timer interrupt service; below them
// the steps the timer service runs, exposed for tests and tools.
#pragma once
#include "card/card.h"
#include "card/card_tables.h"
#include "data/channel_state.h"
#include "machine/pc.h"
#include "player/cell.h"
#include "player/pitch_tables.h"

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

// ---- Pitch by profile ----------------------------------------------------------------------
// The intro's player keeps whole periods over ProTracker's three octaves and looks the card's
// frequency up in FrequencyTable; the complete profile keeps quarter periods over six octaves
// (player/pitch_tables.h) and works the card's frequency out from the exact period.

inline bool inQuarterPeriods(const PlayerData& player) {
  return player.profile == PlayerProfile::Complete;
}

// `periods` whole periods (a slide's step, a vibrato's swing) in the channel's units.
inline uint32_t periodUnits(const PlayerData& player, uint32_t periods) {
  return inQuarterPeriods(player) ? periods * QuarterPeriods : periods;
}

// The card frequency of a period in the channel's units; in the intro's, periods beyond the table
// (none arise from a module) give 0.
inline uint16_t frequencyOf(const PlayerData& player, uint32_t period) {
  if (inQuarterPeriods(player))
    return frequencyForQuarterPeriod(period, static_cast<uint32_t>(activeVoices(player)));
  return period < player.FrequencyTable.size() ? player.FrequencyTable[period] : 0;
}

// The last note of the profile's range.
inline int lastNote(const PlayerData& player) {
  return inQuarterPeriods(player) ? WideLastNote : LastNote;
}

// A note's period in the finetune row `finetuneRow`, held to the range.
inline uint32_t notePeriod(const PlayerData& player, uint16_t finetuneRow, int note) {
  return inQuarterPeriods(player) ? wideQuarterPeriod(finetuneRow, note)
                                  : periodOfNote(finetuneRow, note);
}

// The finetune-0 note at or just below a period's pitch.
inline int noteAtOrBelow(const PlayerData& player, uint32_t period) {
  return inQuarterPeriods(player) ? wideNoteAtOrBelow(period / QuarterPeriods)
                                  : noteOfPeriod(period);
}

// The period a cell's note sounds at, in the channel's finetune row: the intro takes the note at
// or just below the written period's pitch, the complete profile the nearest.
inline uint32_t writtenNotePeriod(const PlayerData& player, uint16_t finetuneRow,
                                  uint16_t written) {
  return inQuarterPeriods(player) ? wideQuarterPeriod(finetuneRow, nearestWideNote(written))
                                  : periodOfNote(finetuneRow, noteOfPeriod(written));
}

// The bounds that hold slides and vibrato: the intro's finetune row, the complete profile's
// whole range.
inline uint32_t lowestPeriodOf(const PlayerData& player, uint16_t finetuneRow) {
  return inQuarterPeriods(player) ? WideLowestPeriod * QuarterPeriods : lowestPeriod(finetuneRow);
}
inline uint32_t highestPeriodOf(const PlayerData& player, uint16_t finetuneRow) {
  return inQuarterPeriods(player) ? WideHighestPeriod * QuarterPeriods : highestPeriod(finetuneRow);
}

// The channels the player drives: ChannelCount, held to the MaxChannels records.
inline int activeChannels(const PlayerData& player) {
  return player.module.ChannelCount < MaxChannels ? player.module.ChannelCount : MaxChannels;
}

}  // namespace kv
