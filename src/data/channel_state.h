// The player's data area: PlayerState, the ChannelState records (one per channel, up to 32), and
// beside them the module tables the loader fills and the card tables the card set-up fills.
#pragma once
#include <array>
#include <cstdint>

#include "data/module.h"
#include "machine/pc.h"
#include "machine/pc_devices.h"

namespace kv {

constexpr int FrequencyTableSize = 908;  // periods 0..907
constexpr uint16_t NoLoopJump = 0xFFFF;
constexpr uint8_t NoPanChange = 0xFF;

// Which effects the player plays and how it keeps time, chosen once before the player starts:
// the intro's own player, or the complete one modplay uses (player/effects.cpp has both tables).
enum class PlayerProfile : uint8_t { Intro, Complete };

struct PlayerState {
  uint32_t channelMask = 0xFFFFFFFF;  // bit i: channel i is audible (all, unless modplay mutes)
  uint16_t speed = 0;
  uint16_t tickCountdown = 0;
  uint16_t row = 0;
  uint16_t orderPosition = 0;
  uint16_t breakRow = 0;
  uint32_t rowPointer = 0;  // byte position in the pattern memory
  uint32_t tempoStep = 0;
  uint32_t tempoAccumulator = 0;
  uint16_t phaseCounter = 0;
  uint16_t chainCountdown = 0;
  uint16_t rowRead = 0;               // the row the current row tick reads
  uint16_t loopJumpRow = NoLoopJump;  // a pattern loop's jump back, taken after the row
  uint8_t patternDelay = 0;           // row ticks the current row is still held for
  // How the complete profile reads this module's commands (player/conventions.cpp).
  bool breaksToRowZero = false;    // Dxy breaks to row 0 (a NoiseTracker module)
  bool panIgnored = false;         // 8xx and E8y are sync marks, not pans
  bool panDoubled = false;         // 8xx counts 00..7F for the whole range
  bool tempoOnSecondTick = false;  // a tempo takes effect from the row's second tick
  bool speedOnly = false;          // Fxx is a speed, at most 31, whatever its value (Startrekker)
  uint32_t pendingTempoStep = 0;   // such a tempo, for the next tick; 0 for none
  InterruptHandler savedTimerVector{};
};

struct ChannelState {
  uint32_t sampleStart = 0;
  uint16_t frequency = 0;
  uint16_t volume = 0;
  uint16_t cardVolume = 0;
  uint16_t finetuneRow = 0;
  uint16_t loopStart = 0;
  uint16_t loopLength = 0;
  uint16_t endOffset = 0;
  uint32_t period = 0;       // whole periods (the intro), quarter periods (the complete profile)
  uint8_t effectNumber = 0;  // as decoded where the row is read: Exy as 0x10 + x (player/cell.h)
  uint8_t effectParam = 0;   // y alone for Exy
  uint8_t vibratoPosition = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoSpeed = 0;
  uint32_t targetPeriod = 0;
  uint8_t portamentoSpeed = 0;
  uint16_t rowTick = 0;
  uint8_t sample = 0;
  uint8_t previousSample = 0;
  std::array<uint32_t, 3> arpeggioPeriods{};
  uint16_t arpeggioStep = 0;
  uint16_t trigger = 0;
  uint8_t voiceMode = 0;
  uint16_t sampleOffset = 0;
  // Used by the complete profile only; the intro's effects leave them as they are.
  uint8_t loopRow = 0, loopCount = 0;  // pattern loop: its first row, the jumps still to come
  uint8_t tremoloPosition = 0, tremoloDepth = 0, tremoloSpeed = 0;
  uint8_t vibratoWaveform = 0, tremoloWaveform = 0;  // E4x, E7x: shape 0..3, bit 2 no restart
  bool glissando = false;
  int8_t volumeOffset = 0;          // the tremolo's change of the volume for this tick
  uint8_t panChange = NoPanChange;  // a pan position (0..15) for the next restart phase
  bool sampleEnded = false;         // the voice's sample ended unlooped: its level went to 0
};

enum Trigger : uint16_t { TriggerNone = 0, TriggerSwap = 1, TriggerStart = 2 };

class Pc;
struct PlayerData;

// What the timer handler installed on vector 8 runs on: the player's data and the PC.
struct TimerBinding {
  PlayerData* player = nullptr;
  Pc* pc = nullptr;
};

// Told of every row tick, after the order step and before the cells are read: the order position
// the current pattern was taken from, that pattern's number and the row about to be read. For
// traces and status lines; the player itself needs none.
struct RowObserver {
  void (*onRow)(void* context, uint16_t position, uint8_t pattern, uint16_t row) = nullptr;
  void* context = nullptr;
  // A pattern loop jumps back from row `lastRow` to `firstRow` of the pattern at `position`:
  // those rows will play again without the song having come back.
  void (*onLoop)(void* context, uint16_t position, uint16_t firstRow, uint16_t lastRow) = nullptr;
};

struct PlayerData {
  PlayerState state;
  std::array<ChannelState, MaxChannels> channels{};
  uint16_t GusPort = DefaultCardPort;
  Module module;
  SampleInfo samples;
  LoaderState loader;
  std::array<uint16_t, FrequencyTableSize> FrequencyTable{};
  TimerBinding timerBinding;  // set by startPlayer
  RowObserver rowObserver;
  PlayerProfile profile = PlayerProfile::Intro;
};

}  // namespace kv
