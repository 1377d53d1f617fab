// The player's data area: PlayerState, the eight ChannelState records, and beside them the
// module tables the loader fills and the card tables the card set-up fills.
#pragma once
#include <array>
#include <cstdint>

#include "data/module.h"
#include "machine/pc_devices.h"

namespace kv {

constexpr int FrequencyTableSize = 908;  // periods 0..907

struct PlayerState {
  uint16_t channelMask = 0x00FF;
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
  uint16_t period = 0;
  uint8_t effectNumber = 0;
  uint8_t effectParam = 0;
  uint8_t vibratoPosition = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoSpeed = 0;
  uint16_t targetPeriod = 0;
  uint8_t portamentoSpeed = 0;
  uint16_t rowTick = 0;
  uint8_t sample = 0;
  uint8_t previousSample = 0;
  std::array<uint16_t, 3> arpeggioPeriods{};
  uint16_t arpeggioStep = 0;
  uint16_t trigger = 0;
  uint8_t voiceMode = 0;
  uint16_t sampleOffset = 0;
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
};

struct PlayerData {
  PlayerState state;
  std::array<ChannelState, MaxChannels> channels{};
  uint16_t GusPort = 0x220;
  Module module;
  SampleInfo samples;
  LoaderState loader;
  std::array<uint16_t, FrequencyTableSize> FrequencyTable{};
  TimerBinding timerBinding;  // set by startPlayer
  RowObserver rowObserver;
};

}  // namespace kv
